// A bare X server, such as Xvfb without a window manager, has none of the
// atoms a window manager or session creates, and the framework only looks
// them up: the first window it opens would then name property 0 and die of
// BadAtom. Creating them before the framework opens its display makes
// such a server behave like a desktop. The connection stays open for the
// life of the process, so the server does not reset and forget them.

#include <dlfcn.h>

#include <initializer_list>

namespace
{
struct WindowManagerAtoms
{
    WindowManagerAtoms()
    {
        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;

        using OpenDisplay = void* (*) (const char*);
        using InternAtom = unsigned long (*) (void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;

        display = openDisplay (nullptr);
        if (display == nullptr)
            return;

        for (const auto* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "WM_STATE",
                                  "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN" })
            internAtom (display, name, 0);
    }

    void* display = nullptr;
};

const WindowManagerAtoms windowManagerAtoms;
}

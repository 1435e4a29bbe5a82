/*
 * Keeps an atomic running total of the heap bytes the process holds. Under a sanitizer the
 * runtime's hooks feed the total. Otherwise this code replaces the C allocation functions, passes
 * each call on to glibc and adjusts the total around it. A block is measured the same way when it
 * comes and when it goes, so its two entries cancel.
 */
#include "editor/LiveHeapBytes.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 1
 // Exported by the sanitizer runtimes; GCC ships no header declaring them.
 extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
 extern "C" std::size_t __sanitizer_get_allocated_size (const volatile void*);
#else
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 0
#endif

#if QS_COUNT_THROUGH_SANITIZER_HOOKS
// The sanitizers own the allocator; they report every block to these hooks.
namespace
{
std::atomic<std::int64_t> liveBytes { 0 };
void onMalloc (const volatile void*, std::size_t size) { liveBytes += (std::int64_t) size; }
void onFree (const volatile void* p) { liveBytes -= (std::int64_t) __sanitizer_get_allocated_size (p); }
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
}

std::int64_t liveHeapBytes() { return liveBytes.load(); }
#else
extern "C"
{
// glibc's own entry points: calling malloc from inside the replacement malloc would recurse
// without end.
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}

namespace
{
// Constant initialisation makes this valid before any static constructor runs, and those may
// already allocate.
std::atomic<std::int64_t> liveBytes { 0 };

// Adds the usable size, which can exceed the size asked for, because uncount can learn nothing
// else from a bare pointer. A failed allocation adds nothing.
inline void* counted (void* p) noexcept
{
    if (p != nullptr)
        liveBytes += (std::int64_t) malloc_usable_size (p);
    return p;
}

inline void uncount (void* p) noexcept
{
    if (p != nullptr)
        liveBytes -= (std::int64_t) malloc_usable_size (p);
}
}

std::int64_t liveHeapBytes() { return liveBytes.load(); }

// glibc lets a program interpose these; every way in and out is covered so
// the count balances.
extern "C"
{
void* malloc (std::size_t size) { return counted (__libc_malloc (size)); }
void* calloc (std::size_t n, std::size_t size) { return counted (__libc_calloc (n, size)); }
void* memalign (std::size_t alignment, std::size_t size) { return counted (__libc_memalign (alignment, size)); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { return counted (__libc_memalign (alignment, size)); }

void* realloc (void* p, std::size_t size)
{
    // The old size must be read before the call, which may release the block.
    uncount (p);
    auto* result = __libc_realloc (p, size);
    // A failed realloc keeps the old block.
    return counted (result != nullptr || size == 0 ? result : p);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    *result = counted (__libc_memalign (alignment, size));
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void free (void* p)
{
    uncount (p);
    __libc_free (p);
}
}
#endif

#pragma once

#include <juce_core/juce_core.h>

// A problem that ends a tool's run: its one-line message and the exit code,
// 2 for a wrong command line and 1 for a problem with a file, as Unix tools
// have it.
struct ToolError
{
    juce::String message;
    int exitCode;
};

inline ToolError usageProblem (const juce::String& message) { return { message, 2 }; }
inline ToolError fileProblem (const juce::String& message) { return { message, 1 }; }

// How both tools end, closing their --help and so their manual pages.
inline juce::String exitStatusHelp()
{
    return "\n"
           "Exit status:\n"
           " 0 when the output was written, 1 for a problem with a file, 2 for a wrong\n"
           " command line. Every file appears only once it is written whole. Ctrl-C,\n"
           " SIGTERM, SIGHUP or a closed pipe stop the run: what it was writing is\n"
           " removed, and the tool dies of that signal, so a shell loop stops there too.\n";
}

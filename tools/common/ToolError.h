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

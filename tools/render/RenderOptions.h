#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What the command line asks the renderer to do.
struct RenderOptions
{
    juce::File input, output, stateFile;
    std::optional<float> tapeType, mode, tapeLevelDb, inputGainDb, outputGainDb;
    int blockSize = 512;
    bool appendTail = false;
    bool quiet = false;
    bool showHelp = false;
};

// A problem that ends the run: its one-line message and the exit code
// (2 for a wrong command line, 1 for a problem with a file).
struct RenderError
{
    juce::String message;
    int exitCode;
};

struct ParsedCommandLine
{
    RenderOptions options;
    std::optional<RenderError> error;
};

ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments);

juce::String renderUsage();

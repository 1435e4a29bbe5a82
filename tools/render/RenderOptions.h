#pragma once

#include "ToolOptions.h"

#include <optional>

// What the command line asks the renderer to do.
struct RenderOptions
{
    juce::File input, output, stateFile;
    // A response in the embedded format (a measured take) in place of the
    // embedded ones.
    juce::File responseFile;
    // "-" in place of a file: a WAV stream on standard input or output.
    bool readsStandardInput = false, writesStandardOutput = false;
    std::optional<float> tapeType, mode, tapeLevelDb, inputGainDb, outputGainDb;
    // Integer samples of this width instead of 32-bit float.
    std::optional<int> bitsPerSample;
    int blockSize = 512;
    bool appendTail = false;
    bool quiet = false;
    bool showHelp = false;
    bool showVersion = false;

    // The input and output as messages name them.
    juce::String inputName() const { return readsStandardInput ? juce::String ("standard input") : input.getFullPathName(); }
    juce::String outputName() const { return writesStandardOutput ? juce::String ("standard output") : output.getFullPathName(); }
};

struct ParsedCommandLine
{
    RenderOptions options;
    std::optional<ToolError> error;
};

ParsedCommandLine parseRenderCommandLine (const juce::StringArray& arguments);

juce::String renderUsage();

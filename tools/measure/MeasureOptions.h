#pragma once

#include "ResponseName.h"
#include "TestSignal.h"

#include <juce_core/juce_core.h>

#include <optional>

// A problem that ends the run: its one-line message and the exit code
// (2 for a wrong command line, 1 for a problem with a file).
struct MeasureError
{
    juce::String message;
    int exitCode;
};

struct SweepCommand
{
    SweepSettings settings;
    juce::File output;
};

struct ExtractCommand
{
    juce::File recording, sent, outputDirectory, plot;
    TapeStock stock = TapeStock::per528;
    int take = 1;
    std::optional<double> tapeLevelDb;
    bool quiet = false;
};

struct ParsedMeasureCommandLine
{
    std::optional<SweepCommand> sweep;
    std::optional<ExtractCommand> extract;
    bool showHelp = false;
    bool showVersion = false;
    std::optional<MeasureError> error;
};

ParsedMeasureCommandLine parseMeasureCommandLine (const juce::StringArray& arguments);

juce::String measureUsage();

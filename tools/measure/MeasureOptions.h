#pragma once

#include "ResponseName.h"
#include "TestSignal.h"

#include <juce_core/juce_core.h>

#include <optional>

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
    // Replace takes of the same name instead of refusing.
    bool force = false;
};

struct ParsedMeasureCommandLine
{
    std::optional<SweepCommand> sweep;
    std::optional<ExtractCommand> extract;
    bool showHelp = false;
    bool showVersion = false;
    std::optional<ToolError> error;
};

ParsedMeasureCommandLine parseMeasureCommandLine (const juce::StringArray& arguments);

juce::String measureUsage();

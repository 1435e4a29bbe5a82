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

enum class AudioSystem
{
    jack,
    alsa
};

struct CaptureCommand
{
    // Where the response files go and how they are named, as for
    // `extract`; the take is the recording, and `sent` the sweep file a
    // --record-only take was recorded from. Its force also lets a take
    // go on past a level or xrun refusal.
    ExtractCommand extract;
    // The signal played, unless recordOnly.
    SweepSettings settings;
    bool recordOnly = false;
    // Show what there is to choose from instead of measuring.
    bool list = false;
    // JACK when a server answers, else ALSA, unless chosen.
    std::optional<AudioSystem> system;
    juce::String alsaDevice;
    // JACK port names or patterns, or ALSA channel numbers; empty for
    // the defaults.
    juce::StringArray playTo, recordFrom;
    juce::File keepTake;
    // --record-only: how long the replay may take to begin.
    double waitSeconds = 60.0;
};

struct ParsedMeasureCommandLine
{
    std::optional<SweepCommand> sweep;
    std::optional<ExtractCommand> extract;
    std::optional<CaptureCommand> capture;
    bool showHelp = false;
    bool showVersion = false;
    std::optional<ToolError> error;
};

ParsedMeasureCommandLine parseMeasureCommandLine (const juce::StringArray& arguments);

juce::String measureUsage();

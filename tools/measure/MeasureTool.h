#pragma once

#include "MeasureOptions.h"
#include "ResponseExtractor.h"

// `sweep`: writes the test signal as a stereo 32-bit float WAV at 96 kHz,
// its settings in the file's comment so `extract` needs only the file.
std::optional<ToolError> writeSweepFile (const SweepCommand& command);

struct ExtractResult
{
    Extraction extraction;
    double speedError = 0.0;
    juce::StringArray written; // file names, in the output folder
    std::optional<ToolError> error;
};

// `extract`: checks the recording, finds the signal in it, writes the
// response files. On any error nothing is written.
ExtractResult extractResponseFiles (const ExtractCommand& command);

// One line per channel: what the capture looks like.
juce::StringArray describeExtraction (const ExtractResult& result);

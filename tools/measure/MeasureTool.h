#pragma once

#include "Capture.h"
#include "MeasureOptions.h"
#include "ResponseExtractor.h"

#include <functional>

// Both commands ask isCancelled as they go; once it answers true they stop,
// remove what they made and fail with "interrupted".

// `sweep`: writes the test signal as a stereo 32-bit float WAV at 96 kHz,
// its settings in the file's comment so `extract` needs only the file.
std::optional<ToolError> writeSweepFile (const SweepCommand& command, const std::function<bool()>& isCancelled = {});

struct ExtractResult
{
    Extraction extraction;
    double tapeLevelDb = 0.0; // measured: the recorded tone against the sent one
    double speedError = 0.0;
    juce::StringArray written; // file names, in the output folder
    std::optional<ToolError> error;
};

// `extract`: checks the recording, finds the signal in it, writes the
// response files. On any error nothing is written.
ExtractResult extractResponseFiles (const ExtractCommand& command, const std::function<bool()>& isCancelled = {});

// A recording of the test signal, from a file or straight from a take, and
// the names the messages give it and the signal.
struct Recording
{
    const juce::AudioBuffer<float>& audio;
    double rate;
    juce::String name, sentName;
};

// What `extract` does once both are read, and `capture` once the take is
// over: the command's recording and sent files are not used.
ExtractResult extractFromRecording (const ExtractCommand& command, const TestSignal& signal, const Recording& recording,
                                    const std::function<bool()>& isCancelled = {});

// `capture`: opens the device, records a take and extracts it as `extract`
// does. The take, kept when asked, is written once it is whole, even when
// the extraction then refuses it; a stop leaves nothing.
ExtractResult captureResponseFiles (const CaptureCommand& command, const TakeReport& report, const std::function<bool()>& isCancelled = {});

// One line per channel: what the capture looks like.
juce::StringArray describeExtraction (const ExtractResult& result);

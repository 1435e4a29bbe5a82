#pragma once

#include "CaptureDevice.h"
#include "TestSignal.h"

#include <functional>

// How a take tells the user how it goes.
struct TakeReport
{
    // A line of the report, printed as it comes.
    std::function<void (const juce::String&)> say;
    // The progress line, offered every few milliseconds; answers whether it
    // was shown, after which the peaks it shows start afresh.
    std::function<bool (const juce::String&)> progress;
};

struct Take
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
    int xruns = 0;
    std::optional<ToolError> error;
};

/* One take on an opened device: the signal played (unless the command
   only records), both inputs recorded, the reference tone's level judged
   before the sweeps, and the take watched to its end for clipping, xruns
   and a device that goes away. Any of those, unless forced, or
   isCancelled answering true, stops the signal at once and fails the
   take. */
Take recordTake (const CaptureCommand& command, const TestSignal& signal, CaptureDevice& device, const TakeReport& report,
                 const std::function<bool()>& isCancelled);

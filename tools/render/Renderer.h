#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>
#include <optional>

struct RenderSummary
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 numFrames = 0;
    // Frames the input's header claimed, when the file holds something
    // else: only those it holds are rendered.
    std::optional<juce::int64> framesClaimedByHeader;
    juce::int64 framesHeld = 0;
    // Samples beyond full scale, clipped when written as integers.
    juce::int64 clippedSamples = 0;
};

struct RenderResult
{
    RenderSummary summary;
    std::optional<ToolError> error;
};

// Whether the processor can take the input: one or two channels, at a rate
// ResponseFormat::isSupportedRate takes.
std::optional<ToolError> checkRenderable (const juce::AudioFormatReader& reader, const juce::String& nameForMessages);

// Runs the plug-in's processor over options.input and writes the result to
// options.output in the format its name asks for. The output is the steady-state effect from the first
// sample: the processor is pre-rolled on silence until the engine convolves
// with the chosen response and the compensation ramp has arrived. The output
// file appears only when the whole render succeeded. isCancelled is asked
// once per block; when it answers true the render stops, removes what it
// wrote and fails with "interrupted".
RenderResult renderFile (const RenderOptions& options,
                         const std::function<void (double progress)>& onProgress = {},
                         const std::function<bool()>& isCancelled = {});

#pragma once

#include "RenderOptions.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// An input file opened for rendering: a reader, and how many frames to take
// from it, which is never more than the file can really hold.
struct RenderInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 frames = 0;
    // What the header claimed, when the file holds something else: more
    // than it can hold, or nothing (a streaming writer's placeholder).
    std::optional<juce::int64> framesClaimedByHeader;
};

struct OpenedRenderInput
{
    RenderInput input;
    std::optional<RenderError> error;
};

// Checks that the file is audio the processor can take (one or two
// channels, 8 to 384 kHz) and works out the frames it really holds.
OpenedRenderInput openRenderInput (const juce::File& file, const juce::String& nameForMessages);

#pragma once

#include "ToolError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <optional>

// An audio file opened for the tools: a reader, and how many frames to take
// from it, which is never more than the file can really hold.
struct AudioInput
{
    std::unique_ptr<juce::AudioFormatReader> reader;
    juce::int64 frames = 0;
    // What the header claimed, when the file holds something else: more
    // than it can hold, or nothing (a streaming writer's placeholder).
    std::optional<juce::int64> framesClaimedByHeader;
};

struct OpenedAudioInput
{
    AudioInput input;
    std::optional<ToolError> error;
};

// Checks that the file is audio that can be read (a readable file of a
// format the tools know, with at least one channel and a rate) and works out
// the frames it really holds. What a tool needs of the audio beyond that,
// its channels and its rate, it checks and words itself.
OpenedAudioInput openAudioInput (const juce::File& file, const juce::String& nameForMessages);

// The rates both tools take (ResponseFormat::isSupportedRate) as their
// messages word them: "8000 to 384000".
juce::String supportedRatesText();

#pragma once

#include "responses/ResponseFormat.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// One response as the plug-in embeds it: ResponseFormat::numFrames samples
// a channel, at ResponseFormat::sampleRate.
struct StereoResponse
{
    std::array<std::vector<float>, ResponseFormat::numChannels> channels;
};

/* The byte image of a response file, in the layout ResponseFormat.h
   describes: the chunks fmt, fact, PEAK and data and nothing else, which
   is what every embedded file is. The PEAK chunk holds each channel's
   largest magnitude and its first frame. */
juce::MemoryBlock responseFileImage (const StereoResponse& response, std::uint32_t timeStamp);

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <vector>

// One second of stereo response at 96 kHz, as the plug-in embeds it.
struct StereoResponse
{
    static constexpr int frames = 96000;
    static constexpr int sampleRate = 96000;
    std::array<std::vector<float>, 2> channels;
};

/* The byte image of a response file: RIFF/WAVE with exactly the chunks
   fmt (IEEE float, no extension), fact, PEAK and data, in that order and
   nothing between or after them, which is what every embedded file is. The
   PEAK chunk holds each channel's largest magnitude and its first frame. */
juce::MemoryBlock responseFileImage (const StereoResponse& response, std::uint32_t timeStamp);

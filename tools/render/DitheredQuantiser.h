#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <vector>

// Turns float samples into integers of a given width, left-justified in 32
// bits as the framework's writers take them. 16 and 24 bits get TPDF dither
// (two uniform values of one step each, summed) so the rounding error is
// noise rather than distortion; 32 bits is rounded. The noise comes from a
// fixed seed, so the same render gives the same bytes.
class DitheredQuantiser
{
public:
    DitheredQuantiser (int bitsPerSample, int numChannels, int maxBlockSize);

    // Returns one pointer per channel, valid until the next call.
    const int** quantise (const juce::AudioBuffer<float>& block, int numSamples);

    // Samples that lay beyond full scale and were clipped.
    juce::int64 getClippedSamples() const noexcept { return clipped; }

private:
    double nextUniform() noexcept;

    int bits;
    double scale;
    bool dithered;
    std::vector<std::vector<int>> channels;
    std::vector<const int*> pointers;
    std::uint64_t noiseState = 0x9e3779b97f4a7c15ULL;
    juce::int64 clipped = 0;
};

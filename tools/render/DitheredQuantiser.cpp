/*
 * Each sample is scaled to the integer range, dithered below 32 bits, rounded, clamped and shifted
 * up. The buffers are sized once in the constructor and overwritten by each call, while the noise
 * state and the clip count run on from block to block.
 */
#include "DitheredQuantiser.h"

#include <cmath>

DitheredQuantiser::DitheredQuantiser (int bitsPerSample, int numChannels, int maxBlockSize)
    : bits (bitsPerSample),
      scale (std::ldexp (1.0, bitsPerSample - 1)),
      dithered (bitsPerSample < 32),
      channels ((size_t) numChannels, std::vector<int> ((size_t) maxBlockSize)),
      pointers ((size_t) numChannels)
{
    // The inner vectors are not resized afterwards, so these pointers stay good; numSamples must
    // not exceed maxBlockSize.
    for (size_t ch = 0; ch < channels.size(); ++ch)
        pointers[ch] = channels[ch].data();
}

double DitheredQuantiser::nextUniform() noexcept
{
    // xorshift64*: fast, and plenty for dither.
    noiseState ^= noiseState >> 12;
    noiseState ^= noiseState << 25;
    noiseState ^= noiseState >> 27;
    // The top 53 bits times 2^-53 give a double from 0 up to, but not including, 1.
    return (double) ((noiseState * 0x2545f4914f6cdd1dULL) >> 11) * 0x1.0p-53;
}

const int** DitheredQuantiser::quantise (const juce::AudioBuffer<float>& block, int numSamples)
{
    const auto highest = scale - 1.0, lowest = -scale;
    const auto shift = 32 - bits;

    for (size_t ch = 0; ch < channels.size(); ++ch)
    {
        const auto* in = block.getReadPointer ((int) ch);
        auto* out = channels[ch].data();
        for (int i = 0; i < numSamples; ++i)
        {
            auto value = (double) in[i] * scale;
            if (dithered)
                value += nextUniform() - nextUniform();
            value = std::round (value);
            // Written as a negation so that NaN, which fails both comparisons, is counted too and
            // becomes 0. At 16 bits an undithered 1.0 would scale to 32768 and be held at 32767.
            if (! (value >= lowest && value <= highest))
            {
                ++clipped;
                value = value > highest ? highest : (value < lowest ? lowest : 0.0);
            }
            // Shift as unsigned: left-shifting a negative value is undefined.
            out[i] = (int) ((std::uint32_t) (std::int32_t) value << shift);
        }
    }
    return pointers.data();
}

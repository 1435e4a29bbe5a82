/*
 * Checks and repairs blocks of samples, and finds where sound begins after a long silence. The
 * scan and the repair keep nothing between calls; only RestartAfterSilence carries a count from
 * block to block. Its next method joins the two silence searches: one finds the start in this
 * block, the other the zeros to carry into the next.
 */
#include "processor/EngineInput.h"

#include <cmath>
#include <limits>

namespace EngineInput
{
namespace
{
struct ChannelScan
{
    float peak = 0.0f;
    bool usable = true;
};

ChannelScan scanChannel (const float* samples, int numSamples) noexcept
{
    auto peak = 0.0f;
    auto outside = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto magnitude = std::abs (samples[i]);
        // A NaN compares false, so jmax keeps the old peak; only the check below notices it.
        peak = juce::jmax (peak, magnitude);
        outside += ! (magnitude <= limit) ? 1 : 0;   // NaN fails too
    }
    return { peak, outside == 0 };
}
}

BlockScan scan (const juce::AudioBuffer<float>& buffer, int numInputChannels) noexcept
{
    BlockScan result;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto channelScan = scanChannel (buffer.getReadPointer (channel), buffer.getNumSamples());
        result.bufferIsUsable = result.bufferIsUsable && channelScan.usable;
        // Channels past the inputs count towards bufferIsUsable alone.
        if (channel < numInputChannels)
        {
            result.inputPeak = juce::jmax (result.inputPeak, channelScan.peak);
            result.inputIsUsable = result.inputIsUsable && channelScan.usable;
        }
    }
    return result;
}

void makeUsable (juce::AudioBuffer<float>& buffer) noexcept
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        auto* samples = buffer.getWritePointer (channel);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-limit, limit, samples[i]) : 0.0f;
    }
}

int firstSoundingSample (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto first = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        // Setting first to i also ends this loop, and later channels search only before that
        // point.
        for (int i = 0; i < first; ++i)
            if (std::abs (samples[i]) > 0.0f)
                first = i;
    }
    return first;
}

int trailingSilence (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto silent = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        auto run = 0;
        // Bounded by the shortest run so far, so the result holds for every channel.
        while (run < silent && ! (std::abs (samples[buffer.getNumSamples() - 1 - run]) > 0.0f))
            ++run;
        silent = run;
    }
    return silent;
}

std::optional<int> RestartAfterSilence::next (const juce::AudioBuffer<float>& block, int responseLength) noexcept
{
    std::optional<int> start;
    // Tests the silence before this block, not zeros at its own start: for a response of 48000
    // samples, 56192 counted zeros are too few and 56193 enough.
    if (silentSamples > responseLength + settleMargin)
        if (const auto first = firstSoundingSample (block); first < block.getNumSamples())
            start = first;

    // Counted on however long the silence lasts: a count that wrapped
    // round would end the fresh start for good.
    const auto endingSilence = trailingSilence (block);
    // A wholly silent block adds its length; any sound restarts the count from the zeros after it.
    // With 512-sample blocks, one ending in 100 zeros gives 100, and a silent one after it 612.
    silentSamples = endingSilence == block.getNumSamples() ? juce::jmin (silentSamples, std::numeric_limits<int>::max() - endingSilence) + endingSilence
                                                           : endingSilence;
    return start;
}
} // namespace EngineInput

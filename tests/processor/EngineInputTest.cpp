#include "processor/EngineInput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Quiet noise in every channel, the same for every case, so one sample set
// by a case is the only thing that differs.
juce::AudioBuffer<float> quietNoise (int numChannels, int numSamples)
{
    juce::Random random (17);
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, 0.1f * (2.0f * random.nextFloat() - 1.0f));
    return buffer;
}

float largestMagnitude (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    auto largest = 0.0f;
    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            largest = std::max (largest, std::abs (buffer.getSample (channel, i)));
    return largest;
}

// A block of zeros with sound (a sample of 0.5) at the given places, one
// list of places a channel.
juce::AudioBuffer<float> zerosWithSoundAt (int numSamples, const std::vector<std::vector<int>>& soundPerChannel)
{
    juce::AudioBuffer<float> buffer ((int) soundPerChannel.size(), numSamples);
    buffer.clear();
    for (size_t channel = 0; channel < soundPerChannel.size(); ++channel)
        for (const auto at : soundPerChannel[channel])
            buffer.setSample ((int) channel, at, 0.5f);
    return buffer;
}

void feedSilence (EngineInput::RestartAfterSilence& restart, int samples, int responseLength)
{
    juce::AudioBuffer<float> zeros (2, 4096);
    zeros.clear();
    for (int done = 0; done < samples; done += zeros.getNumSamples())
    {
        const juce::AudioBuffer<float> part (zeros.getArrayOfWritePointers(), 2, std::min (zeros.getNumSamples(), samples - done));
        ASSERT_FALSE (restart.next (part, responseLength).has_value()) << "a fresh start in silence";
    }
}
}

// Two input channels and a third the buses do not feed in: the meter reads
// the inputs only, the engine needs all three usable.
TEST (EngineInput, ScanFindsEveryBrokenSampleAndOnlyThose)
{
    struct Case { const char* label; float value; int channel; bool inputIsUsable, bufferIsUsable; };
    const Case cases[] {
        { "a loud but ordinary sample", 8.0f, 0, true, true },
        { "NaN", notANumber, 0, false, false },
        { "+inf", infinity, 1, false, false },
        { "-inf", -infinity, 0, false, false },
        { "the limit itself", EngineInput::limit, 1, true, true },
        { "just beyond the limit", std::nextafter (EngineInput::limit, infinity), 1, false, false },
        { "far beyond it, negative", -3.0e38f, 0, false, false },
        { "denormal", 1.0e-42f, 1, true, true },
        { "NaN outside the inputs", notANumber, 2, true, false },
        { "loud outside the inputs", 8.0f, 2, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto buffer = quietNoise (3, 256);
        buffer.setSample (c.channel, 100, c.value);

        const auto scan = EngineInput::scan (buffer, 2);
        EXPECT_EQ (scan.inputIsUsable, c.inputIsUsable);
        EXPECT_EQ (scan.bufferIsUsable, c.bufferIsUsable);
        if (c.inputIsUsable)
        {
            EXPECT_EQ (scan.inputPeak, largestMagnitude (buffer, 2));
        }
    }

    EXPECT_EQ (EngineInput::scan (quietNoise (2, 0), 2).inputPeak, 0.0f) << "an empty block";
    EXPECT_EQ (EngineInput::scan (quietNoise (2, 64), 0).inputPeak, 0.0f) << "no input channels";
}

// Mending must not touch a sample the engine can take: a usable block passes
// it unchanged, so a mended one may differ only where it was broken.
TEST (EngineInput, MakeUsableMendsOnlyWhatTheEngineCannotTake)
{
    struct Case { const char* label; float value, mended; };
    const Case cases[] {
        { "NaN", notANumber, 0.0f },
        { "+inf", infinity, 0.0f },
        { "-inf", -infinity, 0.0f },
        { "beyond the limit", 3.0e38f, EngineInput::limit },
        { "beyond the limit, negative", -2.0e6f, -EngineInput::limit },
        { "the limit itself", -EngineInput::limit, -EngineInput::limit },
        { "ordinary", 0.25f, 0.25f },
        { "denormal", 1.0e-42f, 1.0e-42f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto original = quietNoise (2, 64);
        auto buffer = original;
        buffer.setSample (1, 30, c.value);

        EngineInput::makeUsable (buffer);
        EXPECT_EQ (buffer.getSample (1, 30), c.mended);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 64; ++i)
                if (channel != 1 || i != 30)
                {
                    ASSERT_EQ (buffer.getSample (channel, i), original.getSample (channel, i)) << channel << ", " << i;
                }
        EXPECT_TRUE (EngineInput::scan (buffer, 2).bufferIsUsable);
    }
}

// Silence is what every channel has: one channel's sound is sound.
TEST (EngineInput, SilenceIsFoundAcrossAllChannels)
{
    struct Case { const char* label; int length; std::vector<std::vector<int>> sound; int first, trailing; };
    const Case cases[] {
        { "all zeros", 8, { {}, {} }, 8, 8 },
        { "empty block", 0, { {}, {} }, 0, 0 },
        { "sound at the start", 8, { { 0 }, {} }, 0, 7 },
        { "sound at the end", 8, { {}, { 7 } }, 7, 0 },
        { "one channel silent", 8, { { 3 }, {} }, 3, 4 },
        { "the earliest and the latest channel count", 8, { { 5 }, { 2 } }, 2, 2 },
        { "sound in the middle only", 9, { { 4 } }, 4, 4 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto buffer = zerosWithSoundAt (c.length, c.sound);
        EXPECT_EQ (EngineInput::firstSoundingSample (buffer), c.first);
        EXPECT_EQ (EngineInput::trailingSilence (buffer), c.trailing);
    }

    // Negative samples are sound; negative zero is not.
    auto signs = zerosWithSoundAt (8, { {}, {} });
    signs.setSample (0, 1, -0.0f);
    signs.setSample (1, 6, -0.0f);
    EXPECT_EQ (EngineInput::firstSoundingSample (signs), 8);
    EXPECT_EQ (EngineInput::trailingSilence (signs), 8);
    signs.setSample (0, 5, -1.0e-3f);
    EXPECT_EQ (EngineInput::firstSoundingSample (signs), 5);
    EXPECT_EQ (EngineInput::trailingSilence (signs), 2);
}

// The fresh start comes at the first sound after silence longer than the
// response and the margin, counted over blocks from the last sound: never
// after a shorter pause, whose tail is still in the engine.
TEST (EngineInput, RestartsOnlyAfterSilenceLongerThanTheResponse)
{
    constexpr int responseLength = 1000;
    constexpr int enough = responseLength + EngineInput::RestartAfterSilence::settleMargin;
    // Sound in the second channel only, from sample 10 of a block of 64.
    const auto sound = zerosWithSoundAt (64, { {}, { 10, 20 } });
    // What came before the silence: sound to the block's last sample, or
    // sound that ends 43 samples before the block does.
    const auto endsWithSound = zerosWithSoundAt (64, { { 63 }, {} });
    const auto endsEarly = zerosWithSoundAt (64, { { 20 }, {} });

    struct Case { const char* label; int silence; bool afterEarlyEnd; bool resetBefore; std::optional<int> start; };
    const Case cases[] {
        { "no silence", 0, false, false, std::nullopt },
        { "silence as long as the response and the margin", enough, false, false, std::nullopt },
        { "one sample more", enough + 1, false, false, 10 },
        { "much longer", 10 * enough, false, false, 10 },
        { "the zeros that ended the last sound count", enough + 1 - 43, true, false, 10 },
        { "but only from its last sample", enough - 43, true, false, std::nullopt },
        { "silence forgotten by a reset", 10 * enough, false, true, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        EngineInput::RestartAfterSilence restart;
        EXPECT_FALSE (restart.next (c.afterEarlyEnd ? endsEarly : endsWithSound, responseLength).has_value());
        feedSilence (restart, c.silence, responseLength);
        if (c.resetBefore)
            restart.reset();
        EXPECT_EQ (restart.next (sound, responseLength), c.start);
        EXPECT_FALSE (restart.next (sound, responseLength).has_value()) << "sound right after sound";
    }

    // A longer response needs a longer silence.
    EngineInput::RestartAfterSilence restart;
    feedSilence (restart, enough + 1, responseLength);
    EXPECT_FALSE (restart.next (sound, responseLength + 1).has_value());
}

// Silence longer than an int can count (about 12 hours at 48 kHz) must still
// count as long: a count that wrapped round would never start afresh again.
TEST (EngineInput, SilenceBeyondWhatAnIntCountsStillRestarts)
{
    EngineInput::RestartAfterSilence restart;
    juce::AudioBuffer<float> zeros (1, 1 << 20);
    zeros.clear();
    for (juce::int64 done = 0; done <= std::numeric_limits<int>::max(); done += zeros.getNumSamples())
        ASSERT_FALSE (restart.next (zeros, 1000).has_value());

    const auto sound = zerosWithSoundAt (64, { { 3 } });
    EXPECT_EQ (restart.next (sound, 1000), 3);
}

/*
 * Plays a prepared signal to the outputs while it writes two inputs into a fixed buffer, so frame
 * n of the take is captured in the same step that sends frame n of the signal. Other threads steer
 * it through atomic flags: arming starts both, a fade request winds down the signal alone, and a
 * lost channel ends both for good. The take may be handed over only after the callbacks have
 * ended.
 */
#include "TakePlayer.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double fadeSeconds = 0.01;
}

TakePlayer::TakePlayer (std::vector<float> signalToPlay, float level, double sampleRate, int takeFrames, std::array<int, 2> inputSlots)
    : signal (std::move (signalToPlay)), ceiling (level), slots (inputSlots), take (2, takeFrames),
      fadeFrames (std::max (1, (int) std::lround (fadeSeconds * sampleRate)))
{
    take.clear();
    silent.store (signal.empty());
}

// The framework's JACK device restarts its callback whenever its
// connections change: before the take that is the take's own connections
// coming up, during it one going away.
void TakePlayer::audioDeviceStopped()
{
    if (armed.load())
        channelsLost.store (true);
}

// fadeLeft is -1 until a fade is asked for, then counts down from fadeFrames and stays at 0. With
// 480 fade frames the gain is 1 at 480, 0.5 at 240 and 0 at 0. position moves on regardless, so
// framesPlayed() also counts frames that were faded out.
float TakePlayer::nextSample()
{
    if (fadeLeft < 0 && fadeRequested.load (std::memory_order_relaxed))
        fadeLeft = fadeFrames;
    auto sample = position < (int) signal.size() ? signal[(size_t) position++] : 0.0f;
    if (fadeLeft >= 0)
    {
        const auto gain = 0.5f - 0.5f * std::cos (juce::MathConstants<float>::pi * (float) fadeLeft / (float) fadeFrames);
        sample *= gain;
        fadeLeft = std::max (0, fadeLeft - 1);
    }
    if (fadeLeft == 0 || position >= (int) signal.size())
        silent.store (true, std::memory_order_relaxed);
    return juce::jlimit (-ceiling, ceiling, sample);
}

void TakePlayer::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                                   int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // Counted ahead of the early returns, so a device still calling back while unarmed is seen to
    // be alive.
    callbackCount.fetch_add (1);
    const auto silence = [&]
    {
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                std::fill (outputs[c], outputs[c] + numSamples, 0.0f);
    };
    if (! armed.load() || channelsLost.load())
        return silence();
    if (std::max (slots[0], slots[1]) >= numInputs || inputs[slots[0]] == nullptr || inputs[slots[1]] == nullptr
        || (! signal.empty() && numOutputs == 0))
    {
        channelsLost.store (true);
        return silence();
    }

    auto done = recorded.load (std::memory_order_relaxed);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto sample = nextSample();
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                outputs[c][i] = sample;
        if (done < take.getNumSamples())
        {
            for (int side = 0; side < 2; ++side)
                take.setSample (side, done, inputs[slots[(size_t) side]][i]);
            ++done;
        }
    }
    played.store (position);
    // Stored after the samples, with release, so a reader that acquires this count sees the frames
    // below it complete.
    recorded.store (done, std::memory_order_release);
}

// Works once: the move empties take, after which capacity() and recording() no longer describe it.
juce::AudioBuffer<float> TakePlayer::handOver (int frames)
{
    auto handed = std::move (take);
    // Shortened in place: a long take is not copied.
    handed.setSize (2, std::min (frames, handed.getNumSamples()), true, false, true);
    return handed;
}

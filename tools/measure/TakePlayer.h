#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <vector>

/* The audio side of a take: from the callback it is armed in, it plays the
   signal to every output the device hands it and records two inputs into
   a buffer made beforehand, sample for sample in step, so the take holds
   the round trip's latency and nothing else. Nothing on the audio thread
   allocates, locks or waits; the rest of the tool reads what it recorded
   up to framesRecorded(), which only grows.

   Never louder than the level chosen: every sample played is held within
   it (a signal made at another rate may overshoot it by a hair), and a
   stop fades the signal out over 10 ms instead of cutting it. */
class TakePlayer final : public juce::AudioIODeviceCallback
{
public:
    // An empty signal plays nothing (a take of a recorder's replay).
    // ceiling: the level chosen, as an amplitude. inputSlots: which of the
    // callback's inputs are left and right.
    TakePlayer (std::vector<float> signal, float ceiling, double sampleRate, int takeFrames, std::array<int, 2> inputSlots);

    // From the next callback on, play and record.
    void arm() { armed.store (true); }
    // Fades the signal out, then plays silence; recording goes on.
    void fadeOut() { fadeRequested.store (true); }
    bool isSilent() const { return silent.load(); }

    int framesRecorded() const { return recorded.load (std::memory_order_acquire); }
    int framesPlayed() const { return played.load(); }
    int capacity() const { return take.getNumSamples(); }
    // Callbacks so far: a device that stops calling has gone away.
    juce::uint32 callbacks() const { return callbackCount.load(); }
    // Once armed, the device stopped or handed over other channels than
    // the take's: a connection or the device went away.
    bool lostChannels() const { return channelsLost.load(); }

    // The recording; read only frames below framesRecorded().
    const juce::AudioBuffer<float>& recording() const { return take; }
    // Its first frames, handed over once the device no longer calls back.
    juce::AudioBuffer<float> handOver (int frames);

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override;

private:
    float nextSample();

    const std::vector<float> signal;
    const float ceiling;
    const std::array<int, 2> slots;
    juce::AudioBuffer<float> take;
    const int fadeFrames;
    int position = 0, fadeLeft = -1;

    std::atomic<bool> armed { false }, fadeRequested { false }, silent { false }, channelsLost { false };
    std::atomic<int> recorded { 0 }, played { 0 };
    std::atomic<juce::uint32> callbackCount { 0 };
};

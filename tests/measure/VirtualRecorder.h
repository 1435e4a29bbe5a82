#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <vector>

/* A tape recorder in software, for measuring without one: the sent signal
   goes through a known stereo response with a gain and gentle harmonic
   distortion, comes back at the wrong speed after some latency, and picks
   up noise on the way. */
struct VirtualRecorder
{
    const char* responseImage = nullptr; // one of the embedded WAV images
    double gainDb = -3.0;
    double speedError = 0.004;
    double latencySeconds = 0.5;
    double noiseDb = -70.0;          // white noise, RMS against full scale
    double secondHarmonic = 0.02;    // of a full-level sine, as an amplitude
    double thirdHarmonic = 0.01;
    double recordingRate = 96000.0;
    double driveAmplitude = 0.25;    // the level at which the harmonics are as stated

    juce::AudioBuffer<float> record (const std::vector<float>& sent) const;

    // The known response, one vector a channel.
    std::array<std::vector<float>, 2> response() const;
};

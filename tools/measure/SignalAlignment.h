#pragma once

#include "TestSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <optional>

// Where the sent signal lies in a recording: recording frame =
// offset + framesPerSentFrame * sent frame. The slope carries both the
// recorder's speed error and any difference of sample rates.
struct Alignment
{
    double offset = 0.0;
    double framesPerSentFrame = 1.0;
    double speedError = 0.0; // +0.004: the recorder ran 0.4 % fast

    double recordingFrame (double sentFrame) const { return offset + framesPerSentFrame * sentFrame; }
};

struct AlignmentResult
{
    std::optional<Alignment> alignment;
    juce::String problem;
};

/* Finds the markers of the test signal in a recording, at any sample rate,
   anywhere in it, and at a speed error of up to 8 % either way (so that one
   beyond the tool's limit is reported as such, not as a missing marker).

   First the loudness envelopes are matched over a grid of speeds: that
   finds the signal, but the shape the recorder gives each sweep leaves
   its speed off by up to a percent, seconds at the end of a long signal.
   The reference tone's pitch then gives the speed, the opening (tone and
   start markers) the offset, and the end marker, looked for where those
   put it, the speed over the whole signal; every marker then lies within
   a few milliseconds of where it is expected. Last, each marker's start is
   timed to a small fraction of a frame by correlation with the marker
   stretched to that speed. Any bias of that timing (the recorder's own
   delay and phase) is the same for every marker, so it leaves their
   spacing, and with it the speed, alone. */
class SignalAlignment
{
public:
    explicit SignalAlignment (const TestSignal& signal);

    // Gives up, with no alignment, as soon as isCancelled answers true.
    AlignmentResult locate (const juce::AudioBuffer<float>& recording, double recordingRate,
                            const std::function<bool()>& isCancelled = {}) const;

private:
    struct Coarse
    {
        double speed, offsetSeconds, stepSeconds;
        float sentFloor, recordedFloor; // of the loudness, as envelope levels
    };

    Coarse matchEnvelopes (const std::vector<float>& mono, double recordingRate, const std::function<bool()>& isCancelled) const;
    // Where sent frame `from` lies in the recording, found by matching sent
    // frames [from, to) within reachSeconds of where `guess` puts them.
    std::optional<double> matchRegion (const std::vector<float>& mono, double recordingRate, const Coarse& coarse,
                                       const Alignment& guess, int from, int to, double reachSeconds) const;
    // The speed from the reference tone's pitch, looked for within
    // reachSeconds of where `guess` puts the tone.
    std::optional<double> toneSpeed (const std::vector<float>& mono, double recordingRate, const Alignment& guess, double reachSeconds) const;
    std::optional<double> timeMarker (const std::vector<float>& mono, double expectedFrame,
                                      const std::vector<float>& stretchedMarker, double recordingRate) const;

    const TestSignal& signal;
    std::vector<float> sent;
};

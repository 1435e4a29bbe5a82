#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

// How the test signal is made: what `sweep` is told and what `extract`
// reads back from the sent file.
struct SweepSettings
{
    double sweepSeconds = 10.0;
    double levelDb = -12.0;
    int repeats = 3;

    // Written into the sent file, so extraction needs nothing but that file.
    juce::String describe() const;
    static std::optional<SweepSettings> fromDescription (const juce::String& text);
};

/* The signal played through the recorder, at 96 kHz:

     lead-in | 1 kHz reference tone | start marker, start marker |
     repeats x (gap | exponential sweep 10 Hz to 40 kHz) | gap | end marker | tail

   Tone, markers and sweeps all share the one level, so the tone's recorded
   level is the level the sweep met on tape. */
class TestSignal
{
public:
    static constexpr double sampleRate = 96000.0;
    static constexpr double toneHz = 1000.0;
    static constexpr double startHz = 10.0;
    static constexpr double endHz = 40000.0;
    // Silence before each sweep and after the last one: long enough for a
    // one-second response to die out before the next sweep begins.
    static constexpr double gapSeconds = 2.0;

    explicit TestSignal (const SweepSettings& settings);

    const SweepSettings& getSettings() const { return settings; }
    double amplitude() const;

    int length() const { return totalLength; }
    int sweepLength() const { return sweepFrames; }
    int sweepStart (int repeat) const;
    int toneStart() const { return toneBegin; }
    int toneLength() const { return toneFrames; }
    const std::array<int, 3>& markerStarts() const { return markers; }
    // The sweep's rate of frequency rise: a harmonic k appears L ln k early.
    double sweepTimeConstant() const;

    std::vector<float> render() const;
    std::vector<float> renderSweep() const;
    std::vector<float> renderMarker() const;

private:
    SweepSettings settings;
    int toneBegin = 0, toneFrames = 0, sweepFrames = 0, firstSweep = 0, totalLength = 0;
    std::array<int, 3> markers {};
};

#pragma once

#include "responses/ResponseFormat.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>
#include <vector>

struct SweepReading;

// How the test signal is made: what `sweep` is told and what `extract`
// reads back from the sent file.
struct SweepSettings
{
    // A sweep shorter than 2 s would let the second harmonic, L ln 2 ahead
    // of the response, come closer than the 21 ms kept before the peak.
    static constexpr double shortestSeconds = 2.0, longestSeconds = 60.0;
    // Loud enough to stand well above tape hiss, never at full scale.
    static constexpr double quietestDb = -40.0, loudestDb = -3.0;
    static constexpr int mostRepeats = 16;

    double sweepSeconds = 10.0;
    double levelDb = -12.0;
    int repeats = 3;

    // Written into the sent file, so extraction needs nothing but that file;
    // each number as it reads back exactly, since the signal is made again
    // from it.
    juce::String describe() const;

    // The file may come from anywhere: what is outside the ranges above
    // could not be made again (or would take all memory), so it is refused.
    static SweepReading fromDescription (const juce::String& text);
};

struct SweepReading
{
    std::optional<SweepSettings> settings;
    juce::String problem; // follows the file's name: "is not ..."
};

/* The signal played through the recorder, at 96 kHz:

     lead-in | 1 kHz reference tone | start marker, start marker |
     repeats x (gap | exponential sweep 10 Hz to 40 kHz) | gap | end marker | tail

   Tone, markers and sweeps all share the one level, so the tone's recorded
   level is the level the sweep met on tape. */
class TestSignal
{
public:
    // The responses come out at the signal's rate.
    static constexpr double sampleRate = ResponseFormat::sampleRate;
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
    // The signal as a device running at another rate plays it: made at
    // this rate and read at that one, band-limited below the lower rate's
    // Nyquist frequency (at 48 kHz the sweeps end near 22 kHz).
    std::vector<float> renderAt (double rate) const;
    std::vector<float> renderSweep() const;
    std::vector<float> renderMarker() const;
    // Frames [from, from + count) of render(), placed from the sweep and
    // the marker (renderSweep() and renderMarker(), made once): a long
    // signal is written a block at a time, never all of it in memory.
    void renderInto (float* destination, int from, int count, const std::vector<float>& sweep, const std::vector<float>& marker) const;

private:
    SweepSettings settings;
    int toneBegin = 0, toneFrames = 0, sweepFrames = 0, firstSweep = 0, totalLength = 0;
    std::array<int, 3> markers {};
};

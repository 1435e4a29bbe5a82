#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

// The reference tone as it came back on one input.
struct ToneReading
{
    double toneDb = 0.0; // the tone's amplitude, dBFS, as --level gives the sent one
    double peakDb = 0.0; // the highest sample while it was measured, dBFS
    // The input's RMS just before the tone arrived; empty when the tone
    // came too soon after the take began to hear any.
    std::optional<double> noiseDb;

    double headroomDb() const { return -peakDb; }
};

/* Finds the test signal's 1 kHz reference tone on one input as the take
   comes in, and measures it once it has settled. The take is cut into
   windows of 50 ms; a window is tone when most of its energy passes a
   band-pass around 1 kHz, wide enough for a tape running 3 % off speed, so
   hiss, hum and clicks never count. The input's noise is what the windows
   just before the tone held: on tape, the signal's silent lead-in. */
class ToneFinder
{
public:
    explicit ToneFinder (double sampleRate);

    // The next samples of the input, in order.
    void follow (const float* samples, int count);

    const std::optional<ToneReading>& reading() const { return measured; }
    // The take's frame where the measured tone began.
    juce::int64 toneStartFrame() const { return runStart; }

private:
    struct Window
    {
        double energy = 0.0, bandEnergy = 0.0;
        float peak = 0.0f;
    };

    void endWindow();
    bool isTone (const Window& window) const;
    void measure();

    int windowFrames;
    // The band-pass's coefficients and state (a biquad, normalised a0).
    double b0, b2, a1, a2, z1 = 0.0, z2 = 0.0;
    Window current;
    int inCurrent = 0;
    juce::int64 windowsDone = 0, runStart = 0;
    juce::Array<Window> history;
    int runLength = 0;
    std::optional<ToneReading> measured;
};

// What keeps the take from going on, judged on both inputs' readings, or
// nothing when the level is right: a tone too close to the noise. (A
// clipped one has stopped the take before, as any clipped sample does.)
// inputNames say where each came from.
std::optional<juce::String> levelProblem (const std::array<ToneReading, 2>& readings, const juce::StringArray& inputNames);

// The tone needs this much above the noise: the sweeps' deconvolution
// gains some 40 dB more (44 dB measured for one sweep of 2 s, more for
// longer and repeated ones), leaving the response 70 dB above its noise.
constexpr double minimumToneAboveNoiseDb = 30.0;
// Less than this above the tone's peak, and a recorder's bass boost may
// clip the sweeps: worth a warning, not a refusal.
constexpr double comfortableHeadroomDb = 6.0;

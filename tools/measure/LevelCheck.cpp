/*
 * Measures a steady tone in a stream of samples and judges its distance from the noise before it.
 * follow() filters each sample and sums energies into the current window; endWindow() files that
 * window and counts consecutive tone windows; at twelve in a row measure() takes the reading,
 * after which further samples are ignored. Filter and window state carry over between calls, so
 * blocks may be of any size but must arrive in order. levelProblem() then compares the finished
 * readings.
 */
#include "LevelCheck.h"

#include "TestSignal.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr double windowSeconds = 0.05;
// Q 2: 500 Hz wide, so 970 to 1030 Hz pass alike, and white noise puts
// only a few percent of its energy through.
constexpr double bandQ = 2.0;
constexpr double toneShare = 0.7;
// Quieter than this, nothing came back: no interface's input is that clean.
constexpr double quietestToneDb = -90.0;
// The tone's fade-in and the band-pass settling: left out of its level.
constexpr int settlingWindows = 2;
constexpr int measuredWindows = 10;
constexpr int noiseWindows = 10, fewestNoiseWindows = 3;
// A reading looks back over at most 24 windows: ten of noise, two skipped, two settling and ten
// measured. The 44 kept leave room to spare.
constexpr int keptWindows = 2 * (noiseWindows + settlingWindows + measuredWindows);

double decibels (double gain) { return juce::Decibels::gainToDecibels (gain, -200.0); }
}

ToneFinder::ToneFinder (double sampleRate) : windowFrames (juce::jmax (1, (int) std::lround (windowSeconds * sampleRate)))
{
    // The band-pass has unity gain at its centre, so a pure tone's energy in the band can be
    // compared directly with its total. Its b1 is zero and therefore left out.
    const auto w0 = 2.0 * juce::MathConstants<double>::pi * TestSignal::toneHz / sampleRate;
    const auto alpha = std::sin (w0) / (2.0 * bandQ);
    const auto a0 = 1.0 + alpha;
    b0 = alpha / a0;
    b2 = -alpha / a0;
    a1 = -2.0 * std::cos (w0) / a0;
    a2 = (1.0 - alpha) / a0;
}

void ToneFinder::follow (const float* samples, int count)
{
    for (int i = 0; i < count && ! measured; ++i)
    {
        const double x = samples[i];
        const auto y = b0 * x + z1;
        z1 = -a1 * y + z2;
        z2 = b2 * x - a2 * y;
        current.energy += x * x;
        current.bandEnergy += y * y;
        current.peak = std::max (current.peak, std::abs (samples[i]));
        if (++inCurrent == windowFrames)
            endWindow();
    }
}

bool ToneFinder::isTone (const Window& window) const
{
    // A sine's amplitude is the square root of twice its mean square. The level test also rejects
    // digital silence, where the share test passes as 0 >= 0.
    return window.bandEnergy >= toneShare * window.energy && decibels (std::sqrt (2.0 * window.energy / windowFrames)) >= quietestToneDb;
}

void ToneFinder::endWindow()
{
    history.add (current);
    if (history.size() > keptWindows)
        history.remove (0);
    if (isTone (current))
    {
        // windowsDone does not yet count this window, so the product is its first frame. The start
        // includes the settling windows.
        if (runLength++ == 0)
            runStart = windowsDone * windowFrames;
    }
    else
    {
        runLength = 0;
    }
    current = {};
    inCurrent = 0;
    ++windowsDone;
    if (runLength == settlingWindows + measuredWindows)
        measure();
}

void ToneFinder::measure()
{
    ToneReading reading;
    double energy = 0.0;
    float peak = 0.0f;
    const auto last = history.size();
    for (int i = last - measuredWindows; i < last; ++i)
    {
        energy += history[i].energy;
        peak = std::max (peak, history[i].peak);
    }
    // Only the last ten windows of the run count, leaving out the two settling ones.
    reading.toneDb = decibels (std::sqrt (2.0 * energy / (measuredWindows * windowFrames)));
    reading.peakDb = decibels (peak);

    // Before the run, less the windows the tone's onset may already touch,
    // and never the take's first window, which holds the device starting.
    const auto runFirst = last - runLength;
    const auto noiseEnd = runFirst - settlingWindows;
    // This is 0 until old windows are dropped and negative afterwards, so the first window is
    // excluded only while it is still in the history. A run starting at window 20 takes its noise
    // from windows 8 to 17; one starting before window 6 leaves fewer than three, and noiseDb
    // stays empty.
    const auto firstOfTake = (int) (history.size() - windowsDone);
    const auto noiseBegin = std::max ({ 0, noiseEnd - noiseWindows, firstOfTake + 1 });
    if (noiseEnd - noiseBegin >= fewestNoiseWindows)
    {
        double noise = 0.0;
        for (int i = noiseBegin; i < noiseEnd; ++i)
            noise += history[i].energy;
        // This is plain RMS, without the factor of two that turns the tone's into an amplitude.
        reading.noiseDb = decibels (std::sqrt (noise / ((noiseEnd - noiseBegin) * windowFrames)));
    }
    measured = reading;
}

std::optional<juce::String> levelProblem (const std::array<ToneReading, 2>& readings, const juce::StringArray& inputNames)
{
    for (size_t i = 0; i < 2; ++i)
    {
        const auto& reading = readings[i];
        const auto& name = inputNames[(int) i];
        // An input without a noise reading passes, and exactly 30 dB is enough. A tone at -25 dBFS
        // over noise at -50 is refused, being only 25 dB above it. The first failing input is the
        // one reported.
        if (reading.noiseDb && reading.toneDb - *reading.noiseDb < minimumToneAboveNoiseDb)
            return "the reference tone comes back on " + name + " at " + juce::String (reading.toneDb, 1) + " dBFS, only "
                 + juce::String (reading.toneDb - *reading.noiseDb, 1) + " dB above the noise (" + juce::String (*reading.noiseDb, 1)
                 + " dBFS); the response needs " + juce::String (minimumToneAboveNoiseDb, 0)
                 + ": raise --level or the recorder's replay level";
    }
    return std::nullopt;
}

#include "TestSignal.h"

#include "processor/DecimalNumber.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int seconds (double s) { return (int) (s * TestSignal::sampleRate + 0.5); }

constexpr double leadInSeconds = 0.5;
constexpr double toneSeconds = 2.0;
constexpr double markerSeconds = 0.01;
// Far enough apart that the recorder's response to one marker is over
// before the next begins.
constexpr double markerSpacingSeconds = 0.5;
constexpr double tailSeconds = 0.5;
constexpr double toneFadeSeconds = 0.01;
// The sweep starts softly (no click at 10 Hz) and stops just as softly.
constexpr double sweepFadeInSeconds = 0.05;
constexpr double sweepFadeOutSeconds = 0.005;
// Broadband but inside any tape's good band, so its shape survives the trip.
constexpr double markerLowHz = 300.0, markerHighHz = 6000.0, markerStepHz = 100.0;
constexpr juce::int64 markerSeed = 528;

double raisedCosine (double position) { return 0.5 - 0.5 * std::cos (pi * juce::jlimit (0.0, 1.0, position)); }

const char* const descriptionPrefix = "quorvel-sillow-measure test signal:";
}

juce::String SweepSettings::describe() const
{
    return juce::String (descriptionPrefix) + " sweep " + juce::String (sweepSeconds, 3) + " s, level "
         + juce::String (levelDb, 3) + " dBFS, repeats " + juce::String (repeats);
}

std::optional<SweepSettings> SweepSettings::fromDescription (const juce::String& text)
{
    if (! text.startsWith (descriptionPrefix))
        return std::nullopt;
    const auto seconds = parseDecimalNumber (text.fromFirstOccurrenceOf (" sweep ", false, false).upToFirstOccurrenceOf (" s,", false, false));
    const auto level = parseDecimalNumber (text.fromFirstOccurrenceOf (" level ", false, false).upToFirstOccurrenceOf (" dBFS", false, false));
    const auto repeats = parseDecimalNumber (text.fromFirstOccurrenceOf (" repeats ", false, false));
    if (! seconds || ! level || ! repeats || *repeats < 1.0)
        return std::nullopt;
    return SweepSettings { *seconds, *level, (int) *repeats };
}

TestSignal::TestSignal (const SweepSettings& s) : settings (s)
{
    toneBegin = seconds (leadInSeconds);
    toneFrames = seconds (toneSeconds);
    markers[0] = toneBegin + toneFrames + seconds (markerSpacingSeconds);
    markers[1] = markers[0] + seconds (markerSpacingSeconds);
    sweepFrames = seconds (settings.sweepSeconds);
    firstSweep = markers[1] + seconds (markerSeconds) + seconds (gapSeconds);
    markers[2] = sweepStart (settings.repeats - 1) + sweepFrames + seconds (gapSeconds);
    totalLength = markers[2] + seconds (markerSeconds) + seconds (tailSeconds);
}

double TestSignal::amplitude() const { return juce::Decibels::decibelsToGain (settings.levelDb); }

int TestSignal::sweepStart (int repeat) const { return firstSweep + repeat * (sweepFrames + seconds (gapSeconds)); }

double TestSignal::sweepTimeConstant() const { return settings.sweepSeconds / std::log (endHz / startHz); }

std::vector<float> TestSignal::renderSweep() const
{
    // Farina's exponential sweep: equal time per octave.
    const auto rate = sweepTimeConstant();
    std::vector<float> sweep ((size_t) sweepFrames);
    for (int i = 0; i < sweepFrames; ++i)
    {
        const auto t = i / sampleRate;
        const auto envelope = raisedCosine (t / sweepFadeInSeconds) * raisedCosine ((sweepFrames - 1 - i) / sampleRate / sweepFadeOutSeconds);
        sweep[(size_t) i] = (float) (amplitude() * envelope * std::sin (2.0 * pi * startHz * rate * (std::exp (t / rate) - 1.0)));
    }
    return sweep;
}

std::vector<float> TestSignal::renderMarker() const
{
    // A burst of many partials with fixed random phases: a sharp, unique
    // correlation peak, and the same burst every time the tool runs.
    juce::Random random (markerSeed);
    const auto frames = seconds (markerSeconds);
    std::vector<double> burst ((size_t) frames, 0.0);
    for (auto hz = markerLowHz; hz <= markerHighHz; hz += markerStepHz)
    {
        const auto phase = 2.0 * pi * random.nextDouble();
        for (int i = 0; i < frames; ++i)
            burst[(size_t) i] += std::sin (2.0 * pi * hz * i / sampleRate + phase);
    }
    double peak = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        burst[(size_t) i] *= std::sin (pi * (i + 0.5) / frames) * std::sin (pi * (i + 0.5) / frames);
        peak = std::max (peak, std::abs (burst[(size_t) i]));
    }
    std::vector<float> marker ((size_t) frames);
    for (int i = 0; i < frames; ++i)
        marker[(size_t) i] = (float) (amplitude() * burst[(size_t) i] / peak);
    return marker;
}

std::vector<float> TestSignal::render() const
{
    std::vector<float> signal ((size_t) totalLength, 0.0f);

    const auto fade = toneFadeSeconds * sampleRate;
    for (int i = 0; i < toneFrames; ++i)
        signal[(size_t) (toneBegin + i)] = (float) (amplitude() * raisedCosine (i / fade) * raisedCosine ((toneFrames - 1 - i) / fade)
                                                    * std::sin (2.0 * pi * toneHz * i / sampleRate));

    const auto marker = renderMarker();
    for (const auto start : markers)
        std::copy (marker.begin(), marker.end(), signal.begin() + start);

    const auto sweep = renderSweep();
    for (int repeat = 0; repeat < settings.repeats; ++repeat)
        std::copy (sweep.begin(), sweep.end(), signal.begin() + sweepStart (repeat));
    return signal;
}

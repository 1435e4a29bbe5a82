/*
 * Lays out a measuring signal, renders it, and turns its settings into a line of text and back.
 * The constructor fixes where each part starts: lead-in, tone, two start markers, the sweeps with
 * a gap before each, another gap, an end marker and a tail. Rendering only reads those positions:
 * render() makes the sweep and the marker once and has renderInto place them, and renderAt
 * resamples the result. The text carries enough to rebuild the same signal later.
 */
#include "TestSignal.h"

#include "Resampler.h"
#include "processor/DecimalNumber.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
// Rounds to the nearest frame for times of zero or more: 0.01 s at 96 kHz is 960 frames.
constexpr int seconds (double s) { return (int) (s * TestSignal::sampleRate + 0.5); }

// SignalAlignment matches from 0.25 s before the tone, so the lead-in has to stay longer than
// that.
constexpr double leadInSeconds = 0.5;
constexpr double toneSeconds = 2.0;
constexpr double markerSeconds = 0.01;
// Far enough apart that the recorder's response to one marker is over
// before the next begins.
constexpr double markerSpacingSeconds = 0.5;
// SignalAlignment matches up to 0.4 s past the end marker and expects to be in silence still.
constexpr double tailSeconds = 0.5;
constexpr double toneFadeSeconds = 0.01;
// The sweep starts softly (no click at 10 Hz) and stops just as softly.
constexpr double sweepFadeInSeconds = 0.05;
constexpr double sweepFadeOutSeconds = 0.005;
// Broadband but inside any tape's good band, so its shape survives the trip.
constexpr double markerLowHz = 300.0, markerHighHz = 6000.0, markerStepHz = 100.0;
// Together with the partials' range and step, the seed decides the burst's shape. Change one and
// recordings already made hold markers that differ from the one rendered to find them.
constexpr juce::int64 markerSeed = 528;

// Rises from 0 through 0.5 at the halfway position to 1, and holds those ends outside the range.
// The product of one counted from each end is therefore a fade-in, a level middle and a fade-out.
double raisedCosine (double position) { return 0.5 - 0.5 * std::cos (pi * juce::jlimit (0.0, 1.0, position)); }

const char* const descriptionPrefix = "quorvel-sillow-measure test signal:";

// Three decimals where they say it all, else as many as it takes.
juce::String exactly (double value)
{
    // 10 becomes "10.000", which reads back as 10 and is kept. 0.1234 becomes "0.123", which does
    // not, so to_chars then writes the shortest text that gives the same double.
    const auto brief = juce::String (value, 3);
    if (const auto read = parseDecimalNumber (brief); read && juce::exactlyEqual (*read, value))
        return brief;
    char text[32];
    const auto written = std::to_chars (text, text + sizeof (text), value);
    // to_chars writes no terminating zero, so the length has to come from its end pointer.
    return juce::String (text, (size_t) (written.ptr - text));
}
}

juce::String SweepSettings::describe() const
{
    return juce::String (descriptionPrefix) + " sweep " + exactly (sweepSeconds) + " s, level " + exactly (levelDb)
         + " dBFS, repeats " + juce::String (repeats) + ", rate " + juce::String ((int) TestSignal::sampleRate) + " Hz";
}

// Gives either settings and an empty problem, or no settings and the reason. Fields may come in
// any order, but each at most once and with its unit where it has one.
SweepReading SweepSettings::fromDescription (const juce::String& text)
{
    if (! text.startsWith (descriptionPrefix))
        return { std::nullopt, "is not a test signal written by quorvel-sillow-measure sweep" };
    const auto refuse = [] (const juce::String& why) { return SweepReading { std::nullopt, "describes a test signal this tool cannot make: " + why }; };

    // value stays empty until its field has been read, which is how both a second copy and a
    // missing field are noticed.
    struct Field
    {
        const char* name;
        const char* unit;
        double minimum, maximum;
        bool whole, required;
        std::optional<double> value;
    };
    // Files from before the rate was written have none: they were made at
    // 96 kHz, the only rate there is.
    std::array<Field, 4> fields { { { "sweep", "s", shortestSeconds, longestSeconds, false, true, {} },
                                    { "level", "dBFS", quietestDb, loudestDb, false, true, {} },
                                    { "repeats", "", 1.0, (double) mostRepeats, true, true, {} },
                                    { "rate", "Hz", TestSignal::sampleRate, TestSignal::sampleRate, false, false, {} } } };

    for (const auto& item : juce::StringArray::fromTokens (text.substring ((int) std::strlen (descriptionPrefix)), ",", ""))
    {
        auto words = juce::StringArray::fromTokens (item, " ", "");
        words.removeEmptyStrings();
        if (words.isEmpty())
            continue;
        const auto field = std::find_if (fields.begin(), fields.end(), [&] (const Field& f) { return words[0] == f.name; });
        if (field == fields.end())
            return refuse ("unknown field '" + item.trim() + "'");
        if (field->value)
            return refuse ("two " + juce::String (field->name) + " fields");
        const juce::String unit (field->unit);
        // Past its end a StringArray yields an empty string, so words[2] equals the empty unit
        // when repeats has its two words.
        if (words.size() != (unit.isEmpty() ? 2 : 3) || words[2] != unit)
            return refuse ("'" + item.trim() + "' is not " + field->name + " N" + (unit.isEmpty() ? "" : " " + unit));
        const auto number = parseDecimalNumber (words[1]);
        if (! number || (field->whole && ! juce::exactlyEqual (std::floor (*number), *number)))
            return refuse (field->name + juce::String (" '") + words[1] + "' is not a " + (field->whole ? "whole number" : "number"));
        const auto withUnit = juce::String (field->name) + " " + words[1] + (unit.isEmpty() ? "" : " " + unit);
        // Equal limits mark a fixed value: a rate of 48000 gets this message instead of being
        // called outside 96000 to 96000.
        if (juce::exactlyEqual (field->minimum, field->maximum) && ! juce::exactlyEqual (*number, field->minimum))
            return refuse (withUnit + ", not the " + juce::String (field->minimum, 0) + " " + unit + " it is made at");
        if (*number < field->minimum || *number > field->maximum)
            return refuse (withUnit + " is outside " + juce::String (field->minimum, 0) + " to " + juce::String (field->maximum, 0));
        field->value = number;
    }
    for (const auto& field : fields)
        if (field.required && ! field.value)
            return refuse ("no " + juce::String (field.name) + " field");
    // Read by position, so the table's first three rows must keep their order. The rate was only
    // checked, not kept, and the whole-number check makes the cast to int exact.
    return { SweepSettings { *fields[0].value, *fields[1].value, (int) *fields[2].value }, {} };
}

// The order matters: sweepStart reads firstSweep and sweepFrames, so both must be set before the
// end marker is placed. At 96 kHz the tone covers frames 48000 to 239999 and the start markers
// begin at 288000 and 336000.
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

// The peak level that tone, sweeps and markers share: -20 dBFS gives 0.1.
double TestSignal::amplitude() const { return juce::Decibels::decibelsToGain (settings.levelDb); }

int TestSignal::sweepStart (int repeat) const { return firstSweep + repeat * (sweepFrames + seconds (gapSeconds)); }

// The sweep's frequency at time t is startHz * exp (t / constant), and this constant brings it to
// endHz at sweepSeconds.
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
        // The phase is the integral of the rising frequency; the - 1 makes it start from zero.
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
        // One draw for each partial, in rising order, so a partial added at the bottom would shift
        // the phases of those above it.
        const auto phase = 2.0 * pi * random.nextDouble();
        for (int i = 0; i < frames; ++i)
            burst[(size_t) i] += std::sin (2.0 * pi * hz * i / sampleRate + phase);
    }
    double peak = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        // The squared sine takes both ends close to zero, and the half frame keeps it symmetric.
        // The peak is measured after it, so the finished burst just reaches amplitude().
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
    std::vector<float> signal ((size_t) totalLength);
    renderInto (signal.data(), 0, totalLength, renderSweep(), renderMarker());
    return signal;
}

std::vector<float> TestSignal::renderAt (double rate) const
{
    auto signal = render();
    if (juce::exactlyEqual (rate, sampleRate))
        return signal;
    // At 48 kHz this is half as many frames, each read 2 sent frames after the last.
    const auto frames = (size_t) std::floor ((double) signal.size() * rate / sampleRate);
    return Resampler().read (signal.data(), signal.size(), 0.0, sampleRate / rate, frames);
}

// Fills destination with frames [from, from + count) of the signal, so blocks rendered in turn
// join up into the whole. sweep must hold at least sweepFrames samples, as its own size is not
// consulted.
void TestSignal::renderInto (float* destination, int from, int count, const std::vector<float>& sweep, const std::vector<float>& marker) const
{
    std::fill (destination, destination + count, 0.0f);
    // Each part where it overlaps the frames asked for.
    const auto place = [&] (int start, int length, auto&& sampleAt)
    {
        // Samples are assigned, not added, which relies on the parts not overlapping. For a marker
        // at 288000 and 256 frames from 288500, i runs from 288500 to 288755 and reads marker
        // samples 500 to 755.
        for (auto i = std::max (start, from); i < std::min (start + length, from + count); ++i)
            destination[i - from] = sampleAt (i - start);
    };

    const auto fade = toneFadeSeconds * sampleRate;
    place (toneBegin, toneFrames, [&] (int i)
    {
        return (float) (amplitude() * raisedCosine (i / fade) * raisedCosine ((toneFrames - 1 - i) / fade)
                        * std::sin (2.0 * pi * toneHz * i / sampleRate));
    });
    for (const auto start : markers)
        place (start, (int) marker.size(), [&] (int i) { return marker[(size_t) i]; });
    for (int repeat = 0; repeat < settings.repeats; ++repeat)
        place (sweepStart (repeat), sweepFrames, [&] (int i) { return sweep[(size_t) i]; });
}

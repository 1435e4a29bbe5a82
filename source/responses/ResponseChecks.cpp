/*
 * Judges a WAV image held in memory against one fixed layout and against the shape expected of a
 * measured response, and reports each departure as a line of text. The layout is checked first,
 * because the shape pass reads samples and PEAK entries at fixed offsets and has no size to check
 * against. Findings are collected rather than thrown, so one run can report several, and an empty
 * list means the image passed. No state is kept between calls.
 */
#include "responses/ResponseChecks.h"

#include <cmath>

namespace responsechecks
{
// The checks read the image with the image's own readers.
using namespace responseimage;
using namespace ResponseFormat;

namespace
{
juce::String id4 (const char* p) { return juce::String (p, 4); }
}

juce::StringArray layoutProblems (const char* d, std::size_t size)
{
    // The size must match exactly before a byte is read; every fixed offset below relies on this
    // early return.
    if (size != (std::size_t) imageBytes)
        return { juce::String ((juce::int64) size) + " bytes, not the " + juce::String (imageBytes) + " of one second of stereo 32-bit float at 96 kHz" };

    juce::StringArray problems;
    const auto expectId = [&] (int offset, const char* id)
    {
        if (id4 (d + offset) != id)
            problems.add ("'" + id4 (d + offset) + "' at byte " + juce::String (offset) + " where '" + id + "' belongs");
    };
    const auto expectValue = [&] (const char* field, std::uint32_t value, int wanted)
    {
        if (value != (std::uint32_t) wanted)
            problems.add (juce::String (field) + " is " + juce::String (value) + ", not " + juce::String (wanted));
    };
    expectId (0, "RIFF");
    expectValue ("the RIFF size", u32 (d + 4), imageBytes - 8);
    expectId (8, "WAVE");
    // Chunks are looked up at fixed offsets, not searched for, so an otherwise valid WAV with an
    // extra or reordered chunk is reported.
    expectId (fmtChunk, "fmt ");
    expectValue ("the fmt chunk's size", u32 (d + fmtChunk + 4), fmtSize);
    expectValue ("the sample format (3: float)", u16 (d + fmtChunk + 8), floatFormatTag);
    expectValue ("the channel count", u16 (d + fmtChunk + 10), numChannels);
    expectValue ("the sample rate", u32 (d + fmtChunk + 12), sampleRate);
    expectValue ("the byte rate", u32 (d + fmtChunk + 16), sampleRate * bytesPerFrame);
    expectValue ("the frame size", u16 (d + fmtChunk + 20), bytesPerFrame);
    expectValue ("the sample size", u16 (d + fmtChunk + 22), bitsPerSample);
    expectId (factChunk, "fact");
    expectValue ("the fact chunk's size", u32 (d + factChunk + 4), factSize);
    expectValue ("the fact chunk's frame count", u32 (d + factChunk + 8), numFrames);
    expectId (peakChunk, "PEAK");
    expectValue ("the PEAK chunk's size", u32 (d + peakChunk + 4), peakSize);
    expectValue ("the PEAK chunk's version", u32 (d + peakChunk + 8), peakChunkVersion);
    expectId (dataChunk, "data");
    expectValue ("the data size", u32 (d + dataChunk + 4), dataBytes);
    return problems;
}

Shape measureShape (const char* image)
{
    Shape shape;
    auto& problems = shape.problems;
    for (int channel = 0; channel < numChannels; ++channel)
    {
        const auto side = juce::String (channel == 0 ? "left: " : "right: ");
        const auto samples = channelSamples (image, channel);
        auto& measured = shape.figures[(size_t) channel];

        int framesAtPeak = 0;
        auto finite = true;
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            finite = finite && std::isfinite (magnitude);
            // Strictly greater keeps the first frame of a tied peak, and the count restarts at
            // each new maximum: magnitudes 0.2, 0.5, 0.5 end with 2 frames at the peak. In an
            // all-zero channel every frame ties with the initial 0, so it is reported as not
            // unique.
            if (magnitude > measured.peak) { measured.peak = magnitude; measured.frame = (std::uint32_t) i; framesAtPeak = 1; }
            else if (juce::exactlyEqual (magnitude, measured.peak)) { ++framesAtPeak; }
        }
        if (! finite)
        {
            problems.add (side + "samples that are not finite numbers");
            // Peak and energy mean nothing here, so the remaining checks are skipped for this
            // channel; the other one is still measured.
            continue;
        }
        measured.positive = samples[measured.frame] > 0.0f;
        measured.energyDb = energyDb (samples, samples.size());

        // Id, size, version and time stamp take 16 bytes; then each channel has a 4-byte peak
        // value and a 4-byte frame number.
        const auto* peakEntry = image + peakChunk + 16 + channel * 8;
        if (! juce::exactlyEqual (f32 (peakEntry), measured.peak))
            problems.add (side + "the PEAK chunk says " + juce::String (f32 (peakEntry)) + ", the samples peak at " + juce::String (measured.peak));
        if (u32 (peakEntry + 4) != measured.frame)
            problems.add (side + "the PEAK chunk puts the peak at frame " + juce::String (u32 (peakEntry + 4)) + ", the samples at " + juce::String (measured.frame));
        if (framesAtPeak != 1)
            problems.add (side + "the peak is not unique (" + juce::String (framesAtPeak) + " frames)");
        if (measured.frame < (std::uint32_t) earliestPeakFrame || measured.frame > (std::uint32_t) latestPeakFrame)
            problems.add (side + "the main peak is at frame " + juce::String (measured.frame) + ", not within " + juce::String (earliestPeakFrame) + " to " + juce::String (latestPeakFrame));
        // The dB difference is turned back into an energy ratio: -0.01 dB gives about 0.9977 and
        // fails. Negating the comparison makes a NaN ratio fail too.
        if (! (std::pow (10.0, (energyDb (samples, (std::size_t) earlyFrames) - measured.energyDb) / 10.0) > 0.999))
            problems.add (side + "less than 99.9 % of the energy is in the first " + juce::String (earlyFrames) + " frames");
        if (juce::exactlyEqual (samples.front(), 0.0f))
            problems.add (side + "it starts with silence");

        int silentFramesInLastTenth = 0;
        for (std::size_t i = samples.size() - samples.size() / 10; i < samples.size(); ++i)
            silentFramesInLastTenth += juce::exactlyEqual (samples[i], 0.0f) ? 1 : 0;
        // Zeros are counted wherever they fall, not as a run: of 96000 samples the last 9600 are
        // examined, and 96 exact zeros among them are enough.
        if (silentFramesInLastTenth >= 96)
            problems.add (side + "the tail is digital silence, not measurement noise");
    }
    // The signs are compared only when both channels passed, since a skipped channel still has its
    // default sign.
    if (problems.isEmpty() && shape.figures[0].positive != shape.figures[1].positive)
        problems.add ("the channels' peaks have opposite signs");
    return shape;
}

juce::StringArray responseProblems (const void* image, std::size_t size)
{
    const auto* bytes = static_cast<const char*> (image);
    auto problems = layoutProblems (bytes, size);
    if (problems.isEmpty())
        problems = measureShape (bytes).problems;
    return problems;
}
}

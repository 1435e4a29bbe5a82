/*
 * Judges a response image in two passes and returns its problems as readable lines; an empty list
 * means it passed. layoutProblems compares the header with fixed bytes, and only a header without
 * problems lets responseProblems go on to measureShape, which reads the samples and the PEAK chunk
 * at fixed offsets without a size check of its own. measureShape also hands back the figures it
 * measured, beside the problems.
 */
#include "ResponseChecks.h"

#include <cmath>

namespace responsechecks
{
// The checks read the image with the image's own readers.
using namespace responseimage;

namespace
{
// The four bytes of a chunk id have no terminating zero, so the length is given.
juce::String id4 (const char* p) { return juce::String (p, 4); }

// The documented shape: main peak at about 21 ms, 99.9 % of the energy in
// the first 42 ms.
constexpr std::uint32_t earliestPeak = 2019, latestPeak = 2030;
// At 96 kHz, 4000 frames last 41.7 ms, and frames 2019 to 2030 lie between 21.03 and 21.15 ms.
constexpr std::size_t earlyFrames = 4000;
}

juce::StringArray layoutProblems (const char* d, std::size_t size)
{
    // This has to come first: the reads below go to fixed offsets up to byte 87 and would leave a
    // shorter buffer. The size is 88 header bytes plus 96000 frames of 8 bytes, 768088.
    if (size != (std::size_t) imageSize)
        return { juce::String ((juce::int64) size) + " bytes, not the " + juce::String (imageSize) + " of one second of stereo 32-bit float at 96 kHz" };

    juce::StringArray problems;
    const auto expectId = [&] (int offset, const char* id)
    {
        if (id4 (d + offset) != id)
            problems.add ("'" + id4 (d + offset) + "' at byte " + juce::String (offset) + " where '" + id + "' belongs");
    };
    const auto expectValue = [&] (const char* field, std::uint32_t value, std::uint32_t wanted)
    {
        if (value != wanted)
            problems.add (juce::String (field) + " is " + juce::String (value) + ", not " + juce::String (wanted));
    };
    expectId (0, "RIFF");
    // The RIFF size leaves out the id and the size field itself: 768088 - 8 = 768080.
    expectValue ("the RIFF size", u32 (d + 4), (std::uint32_t) imageSize - 8);
    expectId (8, "WAVE");
    expectId (12, "fmt ");
    expectValue ("the fmt chunk's size", u32 (d + 16), 16);
    expectValue ("the sample format (3: float)", u16 (d + 20), 3);
    expectValue ("the channel count", u16 (d + 22), 2);
    expectValue ("the sample rate", u32 (d + 24), 96000);
    expectValue ("the byte rate", u32 (d + 28), 768000);
    expectValue ("the frame size", u16 (d + 32), 8);
    expectValue ("the sample size", u16 (d + 34), 32);
    expectId (36, "fact");
    expectValue ("the fact chunk's size", u32 (d + 40), 4);
    expectValue ("the fact chunk's frame count", u32 (d + 44), (std::uint32_t) numFrames);
    expectId (48, "PEAK");
    expectValue ("the PEAK chunk's size", u32 (d + 52), 24);
    expectValue ("the PEAK chunk's version", u32 (d + 56), 1);
    expectId (80, "data");
    expectValue ("the data size", u32 (d + 84), (std::uint32_t) numFrames * 8);
    return problems;
}

Shape measureShape (const char* image)
{
    Shape shape;
    auto& problems = shape.problems;
    for (int channel = 0; channel < 2; ++channel)
    {
        const auto side = juce::String (channel == 0 ? "left: " : "right: ");
        const auto samples = channelSamples (image, channel);
        auto& measured = shape.figures[(size_t) channel];

        int framesAtPeak = 0;
        auto finite = true;
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            // A NaN fails both comparisons below and would pass unseen, so finiteness is tracked
            // apart from the peak.
            finite = finite && std::isfinite (magnitude);
            if (magnitude > measured.peak) { measured.peak = magnitude; measured.frame = (std::uint32_t) i; framesAtPeak = 1; }
            else if (magnitude == measured.peak) { ++framesAtPeak; }
        }
        if (! finite)
        {
            problems.add (side + "samples that are not finite numbers");
            continue;
        }
        measured.positive = samples[measured.frame] > 0.0f;
        measured.energyDb = energyDb (samples, samples.size());

        // Compared without a tolerance. Each channel has 8 bytes from byte 64 on, the value and
        // then its frame, so the right channel's are at 72 and 76.
        if (f32 (image + 64 + channel * 8) != measured.peak)
            problems.add (side + "the PEAK chunk says " + juce::String (f32 (image + 64 + channel * 8)) + ", the samples peak at " + juce::String (measured.peak));
        if (u32 (image + 68 + channel * 8) != measured.frame)
            problems.add (side + "the PEAK chunk puts the peak at frame " + juce::String (u32 (image + 68 + channel * 8)) + ", the samples at " + juce::String (measured.frame));
        if (framesAtPeak != 1)
            problems.add (side + "the peak is not unique (" + juce::String (framesAtPeak) + " frames)");
        if (measured.frame < earliestPeak || measured.frame > latestPeak)
            problems.add (side + "the main peak is at frame " + juce::String (measured.frame) + ", not within " + juce::String (earliestPeak) + " to " + juce::String (latestPeak));
        // The difference of two energies in dB becomes a ratio again: -0.01 dB gives 0.9977, which
        // is too little. The negated test also reports a NaN ratio.
        if (! (std::pow (10.0, (energyDb (samples, earlyFrames) - measured.energyDb) / 10.0) > 0.999))
            problems.add (side + "less than 99.9 % of the energy is in the first " + juce::String ((int) earlyFrames) + " frames");
        if (samples.front() == 0.0f)
            problems.add (side + "it starts with silence");

        int silentFramesInLastTenth = 0;
        // With 96000 samples these are frames 86400 to 95999. Zeros are counted wherever they
        // fall, and 96 of them, 1 % of the stretch, are enough to report.
        for (std::size_t i = samples.size() - samples.size() / 10; i < samples.size(); ++i)
            silentFramesInLastTenth += samples[i] == 0.0f ? 1 : 0;
        if (silentFramesInLastTenth >= 96)
            problems.add (side + "the tail is digital silence, not measurement noise");
    }
    // The signs are compared only when nothing else was found, since a channel with samples that
    // are not finite was left before its sign was set.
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

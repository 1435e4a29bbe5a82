#include "ResponseImageChecks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace responsechecks
{
namespace
{
std::string id4 (const char* p) { return std::string (p, 4); }

// The documented shape: main peak at about 21 ms, 99.9 % of the energy in
// the first 42 ms.
constexpr std::uint32_t earliestPeak = 2019, latestPeak = 2030;
constexpr std::size_t earlyFrames = 4000;
}

void expectFourChunkLayout (const char* d, std::size_t size)
{
    ASSERT_EQ (size, (std::size_t) imageSize);
    EXPECT_EQ (id4 (d), "RIFF");
    EXPECT_EQ (u32 (d + 4), (std::uint32_t) imageSize - 8);
    EXPECT_EQ (id4 (d + 8), "WAVE");
    EXPECT_EQ (id4 (d + 12), "fmt ");
    EXPECT_EQ (u32 (d + 16), 16u);
    EXPECT_EQ (u16 (d + 20), 3u);
    EXPECT_EQ (u16 (d + 22), 2u);
    EXPECT_EQ (u32 (d + 24), 96000u);
    EXPECT_EQ (u32 (d + 28), 768000u);
    EXPECT_EQ (u16 (d + 32), 8u);
    EXPECT_EQ (u16 (d + 34), 32u);
    EXPECT_EQ (id4 (d + 36), "fact");
    EXPECT_EQ (u32 (d + 40), 4u);
    EXPECT_EQ (id4 (d + 48), "PEAK");
    EXPECT_EQ (u32 (d + 52), 24u);
    EXPECT_EQ (u32 (d + 56), 1u);
    EXPECT_EQ (id4 (d + 80), "data");
    EXPECT_EQ (u32 (d + 84), 768000u);
    EXPECT_EQ (u32 (d + 44), u32 (d + 84) / 8) << "fact frames = data size / 8";
    EXPECT_EQ (88 + (int) u32 (d + 84), imageSize) << "nothing after the data";
}

std::array<ChannelFigures, 2> expectResponseShape (const char* image)
{
    std::array<ChannelFigures, 2> figures;
    for (int channel = 0; channel < 2; ++channel)
    {
        SCOPED_TRACE ("channel " + std::to_string (channel + 1));
        const auto samples = channelSamples (image, channel);
        auto& measured = figures[(size_t) channel];

        int framesAtPeak = 0;
        for (std::size_t i = 0; i < samples.size(); ++i)
        {
            const auto magnitude = std::abs (samples[i]);
            if (magnitude > measured.peak) { measured.peak = magnitude; measured.frame = (std::uint32_t) i; framesAtPeak = 1; }
            else if (magnitude == measured.peak) { ++framesAtPeak; }
        }
        measured.positive = samples[measured.frame] > 0.0f;
        measured.energyDb = energyDb (samples, samples.size());

        EXPECT_EQ (f32 (image + 64 + channel * 8), measured.peak) << "PEAK value";
        EXPECT_EQ (u32 (image + 68 + channel * 8), measured.frame) << "PEAK position";
        EXPECT_EQ (framesAtPeak, 1) << "the peak is unique";
        EXPECT_GE (measured.frame, earliestPeak);
        EXPECT_LE (measured.frame, latestPeak);
        EXPECT_GT (std::pow (10.0, (energyDb (samples, earlyFrames) - measured.energyDb) / 10.0), 0.999) << "energy in the first 4000 frames";
        EXPECT_NE (samples.front(), 0.0f) << "no leading silence";

        int silentFramesInLastTenth = 0;
        for (std::size_t i = samples.size() - samples.size() / 10; i < samples.size(); ++i)
            silentFramesInLastTenth += samples[i] == 0.0f ? 1 : 0;
        EXPECT_LT (silentFramesInLastTenth, 96) << "the tail is measurement noise, not digital silence";
    }
    EXPECT_EQ (figures[0].positive, figures[1].positive) << "both channels share the sign at the peak";
    return figures;
}
}

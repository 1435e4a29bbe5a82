#include "helpers/ResponseImageChecks.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct DocumentedFigures
{
    float peak;
    std::uint32_t frame;
    double energyDb;
};

struct Resource
{
    const char* identifier;
    const char* fileName;
    const char* data;
    int size;
    std::uint32_t hash;
    std::uint32_t timeStamp;
    DocumentedFigures left, right;
    bool positive;
};

// The documented measurement characteristics of each response.
const std::vector<Resource> resources {
    { "per528_01_m35p66dB_take04_1000ms_wav", "per528_01_m35p66dB_take04_1000ms.wav", BinaryData::per528_01_m35p66dB_take04_1000ms_wav, BinaryData::per528_01_m35p66dB_take04_1000ms_wavSize, 0x6929E683, 1782858703, { 0.0031318804f, 2023, -42.22 }, { 0.0031632986f, 2020, -42.14 }, false },
    { "per528_02_m26p89dB_take03_1000ms_wav", "per528_02_m26p89dB_take03_1000ms.wav", BinaryData::per528_02_m26p89dB_take03_1000ms_wav, BinaryData::per528_02_m26p89dB_take03_1000ms_wavSize, 0xFCF0E022, 1782858703, { 0.009583008f, 2022, -32.20 }, { 0.010832971f, 2020, -32.08 }, false },
    { "per528_03_m17p08dB_take02_1000ms_wav", "per528_03_m17p08dB_take02_1000ms.wav", BinaryData::per528_03_m17p08dB_take02_1000ms_wav, BinaryData::per528_03_m17p08dB_take02_1000ms_wavSize, 0x1D1AB987, 1782858703, { 0.029175209f, 2027, -22.32 }, { 0.03293132f, 2025, -22.19 }, false },
    { "per528_04_m10p56dB_take05_1000ms_wav", "per528_04_m10p56dB_take05_1000ms.wav", BinaryData::per528_04_m10p56dB_take05_1000ms_wav, BinaryData::per528_04_m10p56dB_take05_1000ms_wavSize, 0xC8608303, 1782858703, { 0.05964267f, 2029, -15.75 }, { 0.055951312f, 2026, -15.94 }, false },
    { "per528_05_m08p08dB_take01_1000ms_wav", "per528_05_m08p08dB_take01_1000ms.wav", BinaryData::per528_05_m08p08dB_take01_1000ms_wav, BinaryData::per528_05_m08p08dB_take01_1000ms_wavSize, 0x6EDC64C4, 1782858702, { 0.06940306f, 2030, -13.52 }, { 0.06997417f, 2028, -13.78 }, false },
    { "per528_06_m05p63dB_take06_1000ms_wav", "per528_06_m05p63dB_take06_1000ms.wav", BinaryData::per528_06_m05p63dB_take06_1000ms_wav, BinaryData::per528_06_m05p63dB_take06_1000ms_wavSize, 0x7A468E96, 1782858703, { 0.10111276f, 2022, -11.53 }, { 0.08970365f, 2019, -11.93 }, false },
    { "per528_07_m04p74dB_take07_1000ms_wav", "per528_07_m04p74dB_take07_1000ms.wav", BinaryData::per528_07_m04p74dB_take07_1000ms_wav, BinaryData::per528_07_m04p74dB_take07_1000ms_wavSize, 0x09E65C95, 1782858703, { 0.09265198f, 2022, -11.06 }, { 0.08695409f, 2019, -11.44 }, false },
    { "per528_08_m03p13dB_take08_1000ms_wav", "per528_08_m03p13dB_take08_1000ms.wav", BinaryData::per528_08_m03p13dB_take08_1000ms_wav, BinaryData::per528_08_m03p13dB_take08_1000ms_wavSize, 0xD2AC2539, 1782858703, { 0.12039935f, 2022, -10.18 }, { 0.10963568f, 2019, -10.56 }, false },
    { "per528_09_m02p46dB_take09_1000ms_wav", "per528_09_m02p46dB_take09_1000ms.wav", BinaryData::per528_09_m02p46dB_take09_1000ms_wav, BinaryData::per528_09_m02p46dB_take09_1000ms_wavSize, 0x88895378, 1782858703, { 0.11437895f, 2022, -9.84 }, { 0.10317264f, 2019, -10.24 }, false },
    { "per528_10_m02p25dB_take10_1000ms_wav", "per528_10_m02p25dB_take10_1000ms.wav", BinaryData::per528_10_m02p25dB_take10_1000ms_wav, BinaryData::per528_10_m02p25dB_take10_1000ms_wavSize, 0xCA1FC10D, 1782858704, { 0.12547904f, 2023, -9.49 }, { 0.123257466f, 2020, -9.97 }, true },
    { "spr50_lhl_1000ms_wav", "spr50_lhl_1000ms.wav", BinaryData::spr50_lhl_1000ms_wav, BinaryData::spr50_lhl_1000ms_wavSize, 0x4B8A5030, 1782857617, { 0.2224365f, 2021, -6.79 }, { 0.2172833f, 2020, -6.71 }, true },
    { "spr50_lhl_LtoLR_1000ms_wav", "spr50_lhl_LtoLR_1000ms.wav", BinaryData::spr50_lhl_LtoLR_1000ms_wav, BinaryData::spr50_lhl_LtoLR_1000ms_wavSize, 0x1FF9D5A2, 1782937197, { 0.2224365f, 2021, -6.79 }, { 0.2224365f, 2021, -6.79 }, true },
};

using namespace responsechecks;

// The resource-name hash: h = 31 h + b over the bytes, b signed, mod 2^32.
std::uint32_t nameHash (const char* name)
{
    std::uint32_t hash = 0;
    for (; *name != 0; ++name)
        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *name;
    return hash;
}

std::string id4 (const char* p) { return std::string (p, 4); }
}

TEST (ResourceLookup, EveryIdentifierFindsItsImage)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE (r.identifier);
        int size = -1;
        const auto* data = static_cast<const char*> (BinaryData::getNamedResource (r.identifier, size));
        EXPECT_EQ (data, r.data);
        EXPECT_EQ (size, imageSize);
        EXPECT_EQ (r.size, imageSize);
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (id4 (data), "RIFF");
    }
}

TEST (ResourceLookup, NamesThatAreNotIdentifiersFindNothing)
{
    const char* misses[] { "spr50_lhl_1000ms.wav", "", nullptr, "PER528_01_M35P66DB_TAKE04_1000MS_WAV",
                           "per528_01_m35p66dB_take04_1000ms", "reverb_wav" };
    for (const char* name : misses)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        EXPECT_EQ (size, 0);
    }
}

TEST (ResourceLookup, HashDecidesAlone)
{
    EXPECT_EQ (nameHash ("abc"), 96354u);
    for (const auto& r : resources)
        EXPECT_EQ (nameHash (r.identifier), r.hash) << r.identifier;

    // Raising one byte by 1 and lowering the next by 31 keeps the hash: the
    // lookup does not compare names, so such a name finds the same image.
    std::string collision = "spr50_lhl_1000ms_wav";
    collision[0] = (char) (collision[0] + 1);
    collision[1] = (char) (collision[1] - 31);
    ASSERT_EQ (nameHash (collision.c_str()), nameHash ("spr50_lhl_1000ms_wav"));
    int size = 0;
    EXPECT_EQ (BinaryData::getNamedResource (collision.c_str(), size), BinaryData::spr50_lhl_1000ms_wav);
}

TEST (ResourceLookup, OriginalFileNames)
{
    ASSERT_EQ (BinaryData::namedResourceListSize, 12);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto& r = resources[(size_t) i];
        EXPECT_STREQ (BinaryData::namedResourceList[i], r.identifier);
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.identifier), r.fileName);
    }
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("spr50_lhl_LtoLR_1000ms.wav"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("not_a_resource_wav"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
}

TEST (ResourceImages, FourChunkFloatWavLayout)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE (r.identifier);
        expectFourChunkLayout (r.data, (std::size_t) r.size);
        EXPECT_EQ (u32 (r.data + 60), r.timeStamp);
    }
}

TEST (ResourceImages, PeakChunkAndCharacteristicsMatchTheSamples)
{
    for (const auto& r : resources)
    {
        SCOPED_TRACE (r.identifier);
        const auto measured = expectResponseShape (r.data);
        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel + 1));
            const auto& expected = channel == 0 ? r.left : r.right;
            const auto& figures = measured[(size_t) channel];
            EXPECT_EQ (figures.peak, expected.peak);
            EXPECT_EQ (figures.frame, expected.frame);
            EXPECT_EQ (figures.positive, r.positive) << "sign at the peak";
            EXPECT_NEAR (figures.energyDb, expected.energyDb, 0.02);
        }
    }
}

TEST (ResourceImages, ChannelIdentities)
{
    const auto spr50Left = channelSamples (BinaryData::spr50_lhl_1000ms_wav, 0);
    EXPECT_EQ (channelSamples (BinaryData::spr50_lhl_LtoLR_1000ms_wav, 0), spr50Left);
    EXPECT_EQ (channelSamples (BinaryData::spr50_lhl_LtoLR_1000ms_wav, 1), spr50Left);

    for (size_t i = 0; i + 1 < resources.size(); ++i)
        EXPECT_NE (channelSamples (resources[i].data, 0), channelSamples (resources[i].data, 1)) << resources[i].identifier;
}

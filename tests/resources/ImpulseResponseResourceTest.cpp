/*
 * Checks the impulse-response WAV images compiled into the program against the program's own table
 * and a set of recorded measurements. The helper resources() joins each entry of
 * EmbeddedResponses::allFiles() with the row of figures at the same index, and most tests loop
 * over that joined list. The lookup tests go through BinaryData by name and compare the result
 * with the table's pointers, while the image tests read the bytes and samples behind those
 * pointers. Because rows are matched by position alone, the figures must stay in the table's
 * order.
 */
#include "helpers/ResponseImageChecks.h"
#include "processor/EmbeddedResponses.h"

#include <BinaryData.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
struct DocumentedFigures
{
    // Magnitude only: rows whose positive flag is false still hold a peak above zero, as the sign
    // is checked separately.
    float peak;
    std::uint32_t frame;
    // Rounded to two decimals, so it is compared with a tolerance, unlike the peak and frame,
    // which must match exactly.
    double energyDb;
};

// What each embedded file measured, in the order of the program's table
// (EmbeddedResponses::allFiles), which is also the order it is built in.
struct Measured
{
    // Must equal the 32-bit value read at byte 60 of the image.
    std::uint32_t timeStamp;
    DocumentedFigures left, right;
    // One flag serves both channels, so left and right must have the same sign at their peaks.
    bool positive;
};

// The documented measurement characteristics of each response.
const Measured documented[] {
    { 1782858703, { 0.0031318804f, 2023, -42.22 }, { 0.0031632986f, 2020, -42.14 }, false },
    { 1782858703, { 0.009583008f, 2022, -32.20 }, { 0.010832971f, 2020, -32.08 }, false },
    { 1782858703, { 0.029175209f, 2027, -22.32 }, { 0.03293132f, 2025, -22.19 }, false },
    { 1782858703, { 0.05964267f, 2029, -15.75 }, { 0.055951312f, 2026, -15.94 }, false },
    { 1782858702, { 0.06940306f, 2030, -13.52 }, { 0.06997417f, 2028, -13.78 }, false },
    { 1782858703, { 0.10111276f, 2022, -11.53 }, { 0.08970365f, 2019, -11.93 }, false },
    { 1782858703, { 0.09265198f, 2022, -11.06 }, { 0.08695409f, 2019, -11.44 }, false },
    { 1782858703, { 0.12039935f, 2022, -10.18 }, { 0.10963568f, 2019, -10.56 }, false },
    { 1782858703, { 0.11437895f, 2022, -9.84 }, { 0.10317264f, 2019, -10.24 }, false },
    { 1782858704, { 0.12547904f, 2023, -9.49 }, { 0.123257466f, 2020, -9.97 }, true },
    { 1782857617, { 0.2224365f, 2021, -6.79 }, { 0.2172833f, 2020, -6.71 }, true },
    { 1782937197, { 0.2224365f, 2021, -6.79 }, { 0.2224365f, 2021, -6.79 }, true },
};

// The measured row is the base class, so it comes first in the braces that build a Resource,
// followed by these fields in order. The name and data pointers are taken from the table, not
// copied; only the identifier owns its text.
struct Resource : Measured
{
    std::string identifier;
    const char* fileName;
    const char* data;
    std::size_t size;
};

// The identifier the binary-data generator gives a file.
std::string identifierOf (const char* fileName)
{
    // Only dots change, so "room.wav" gives "room_wav"; any other character passes through as it
    // is.
    std::string identifier = fileName;
    std::replace (identifier.begin(), identifier.end(), '.', '_');
    return identifier;
}

// The table's files with their figures (OneRowOfFiguresPerFile checks that
// both have the same length). Made on first use, as the table is.
const std::vector<Resource>& resources()
{
    // The lambda runs once, on the first call, and later calls return the same vector, so
    // references into it stay valid between tests. It stops at the shorter of the two lists, which
    // avoids reading past either end but leaves surplus entries out of every loop.
    static const auto made = []
    {
        const auto& files = EmbeddedResponses::allFiles();
        std::vector<Resource> list;
        for (std::size_t i = 0; i < std::min (files.size(), std::size (documented)); ++i)
            list.push_back ({ documented[i], identifierOf (files[i].fileName), files[i].fileName, files[i].data, files[i].sizeInBytes });
        return list;
    }();
    return made;
}

using namespace responsechecks;
using namespace responseimage;

// The resource-name hash: h = 31 h + b over the bytes, b signed, mod 2^32.
std::uint32_t nameHash (const char* name)
{
    // For "abc" the steps are 97, then 97 * 31 + 98 = 3105, then 3105 * 31 + 99 = 96354. Going
    // through signed char makes a byte such as 0xE9 count as -23 on every platform, whatever the
    // sign of plain char.
    std::uint32_t hash = 0;
    for (; *name != 0; ++name)
        hash = 31u * hash + (std::uint32_t) (std::int32_t) (signed char) *name;
    return hash;
}

// The length is explicit because a chunk id is four bytes with no terminator.
std::string id4 (const char* p) { return std::string (p, 4); }
}

TEST (ResourceLookup, EveryIdentifierFindsItsImage)
{
    for (const auto& r : resources())
    {
        SCOPED_TRACE (r.identifier);
        // Starts at a value no lookup should leave behind, so the size check proves that the call
        // wrote it.
        int size = -1;
        const auto* data = static_cast<const char*> (BinaryData::getNamedResource (r.identifier.c_str(), size));
        // Both sides are char pointers, so this compares addresses: the lookup must return the
        // very image the table points to, not an equal copy.
        EXPECT_EQ (data, r.data);
        EXPECT_EQ (size, ResponseFormat::imageBytes);
        EXPECT_EQ (r.size, (std::size_t) ResponseFormat::imageBytes);
        // Stops the test before the next line reads four bytes through a null pointer.
        ASSERT_NE (data, nullptr);
        EXPECT_EQ (id4 (data), "RIFF");
    }
}

TEST (ResourceLookup, NamesThatAreNotIdentifiersFindNothing)
{
    // A file name, and an identifier upper-cased or cut short.
    const auto& first = resources().front().identifier;
    const auto upperCase = juce::String (first).toUpperCase().toStdString();
    // Drops the last four characters, so the identifier must be at least that long.
    const auto cutShort = first.substr (0, first.size() - 4);
    const char* misses[] { EmbeddedResponses::spr50LhlCapture().fileName, "", nullptr, upperCase.c_str(), cutShort.c_str(), "reverb_wav" };
    for (const char* name : misses)
    {
        SCOPED_TRACE (name == nullptr ? "(null)" : name);
        int size = -1;
        EXPECT_EQ (BinaryData::getNamedResource (name, size), nullptr);
        // A miss must also reset the size to 0, not just return null.
        EXPECT_EQ (size, 0);
    }
}

TEST (ResourceLookup, HashDecidesAlone)
{
    EXPECT_EQ (nameHash ("abc"), 96354u);

    // Raising one byte by 1 and lowering the next by 31 keeps the hash: the
    // lookup does not compare names, so such a name finds the same image.
    for (const auto& r : resources())
    {
        // With "ab" the change gives "bC": 98 * 31 + 67 = 3105, the same as 97 * 31 + 98. The
        // second byte must not be 31, or it would become a terminator and shorten the name.
        auto collision = r.identifier;
        collision[0] = (char) (collision[0] + 1);
        collision[1] = (char) (collision[1] - 31);
        ASSERT_EQ (nameHash (collision.c_str()), nameHash (r.identifier.c_str())) << collision;
        int size = 0;
        EXPECT_EQ (BinaryData::getNamedResource (collision.c_str(), size), r.data) << collision;
    }
}

// The build compiles in the files the program's table names, in its order.
TEST (ResourceLookup, OriginalFileNames)
{
    // These two are assertions because the loop below indexes both lists up to this count.
    ASSERT_EQ (BinaryData::namedResourceListSize, 12);
    ASSERT_EQ (resources().size(), 12u);
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const auto& r = resources()[(size_t) i];
        EXPECT_EQ (BinaryData::namedResourceList[i], r.identifier);
        // Compares the text, since the two pointers may refer to separate copies of the same name.
        EXPECT_STREQ (BinaryData::originalFilenames[i], r.fileName);
        EXPECT_STREQ (BinaryData::getNamedResourceOriginalFilename (r.identifier.c_str()), r.fileName);
    }
    // This lookup is keyed by identifier too, so a real file name with its dot must miss.
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (EmbeddedResponses::spr50LhlPlayed().fileName), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename ("not_a_resource_wav"), nullptr);
    EXPECT_EQ (BinaryData::getNamedResourceOriginalFilename (""), nullptr);
}

TEST (ResourceImages, FourChunkFloatWavLayout)
{
    for (const auto& r : resources())
    {
        SCOPED_TRACE (r.identifier);
        expectFourChunkLayout (r.data, (std::size_t) r.size);
        EXPECT_EQ (u32 (r.data + 60), r.timeStamp);
    }
}

TEST (ResourceImages, PeakChunkAndCharacteristicsMatchTheSamples)
{
    for (const auto& r : resources())
    {
        SCOPED_TRACE (r.identifier);
        const auto measured = expectResponseShape (r.data);
        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE ("channel " + std::to_string (channel + 1));
            const auto& expected = channel == 0 ? r.left : r.right;
            const auto& figures = measured[(size_t) channel];
            // Exact float equality is intended: the recorded figures carry enough digits to give
            // back the same float.
            EXPECT_EQ (figures.peak, expected.peak);
            EXPECT_EQ (figures.frame, expected.frame);
            EXPECT_EQ (figures.positive, r.positive) << "sign at the peak";
            // A recorded -42.22 accepts roughly -42.24 to -42.20.
            EXPECT_NEAR (figures.energyDb, expected.energyDb, 0.02);
        }
    }
}

TEST (ResourceImages, OneRowOfFiguresPerFile)
{
    // Without this, a file added to the table without a row of figures would be skipped by the
    // loops over resources().
    EXPECT_EQ (std::size (documented), EmbeddedResponses::allFiles().size());
}

TEST (ResourceImages, ChannelIdentities)
{
    // The played response carries the left channel of the capture on both sides, which is why the
    // last row of figures repeats one set of values.
    const auto played = EmbeddedResponses::spr50LhlPlayed();
    const auto spr50Left = channelSamples (EmbeddedResponses::spr50LhlCapture().data, 0);
    EXPECT_EQ (channelSamples (played.data, 0), spr50Left);
    EXPECT_EQ (channelSamples (played.data, 1), spr50Left);

    for (const auto& r : resources())
    {
        // The played image is recognised by its address and skipped, as its channels are meant to
        // be equal; in all the others they must differ.
        if (r.data == played.data)
            continue;
        EXPECT_NE (channelSamples (r.data, 0), channelSamples (r.data, 1)) << r.identifier;
    }
}

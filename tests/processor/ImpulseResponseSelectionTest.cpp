/*
 * Checks how tape type and tape level lead to a response image and a compensation gain, and when
 * that choice causes a load. The selection tests set parameters and ask the processor through
 * select() before any prepareToPlay(); the loading checks prepare, run silent blocks and watch the
 * load counter. Bands and gains are written out by hand, while the PER 528 file names and image
 * pointers are read from the processor's own table, so the order of its rows matters to both.
 */
#include "helpers/ProcessorFixtures.h"
#include "processor/EmbeddedResponses.h"
#include "responses/ResponseFormat.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

using namespace testhelpers;

namespace
{
// Which file a row plays is the table's; the compensation each row gives
// (the negated level, within -12 to +24 dB) is stated here on its own.
const EmbeddedResponses::LevelEntry& row (int index) { return EmbeddedResponses::per528LevelTable()[(size_t) index]; }
// Indexed by table row, so it must stay in step with per528LevelTable(). Rows 0 and 1 both sit at
// the +24 dB ceiling, which means the gain alone cannot tell them apart.
const float rowCompensationDb[] { 24.0f, 24.0f, 17.08f, 10.56f, 8.08f, 5.63f, 4.74f, 3.13f, 2.46f, 2.25f };
constexpr const char* spr50File = "spr50_lhl_LtoLR_1000ms.wav";

// Keeps the result of one selectImpulseResponse() call so that it can be checked field by field;
// data is a borrowed pointer.
struct Selection
{
    std::string fileName;
    float compensationDb;
    const void* data;
    std::size_t size;
};

Selection select (QuorvelSillowAudioProcessor& processor)
{
    // No row gives -999, so a call that leaves the out-parameter unwritten fails the gain check.
    auto compensationDb = -999.0f;
    const auto choice = processor.selectImpulseResponse (compensationDb);
    return { choice.fileName, compensationDb, choice.data, choice.sizeInBytes };
}
}

TEST (ImpulseResponseSelection, NamedCases)
{
    struct Case { const char* label; float tapeType; float tapeLevel; int row; };
    // The tie lies between rows 4 and 5: (8.08 + 5.63) / 2 = 6.855, so both are 1.225 dB away and
    // the first must win. The default of -12 is 1.44 dB from row 3 and 5.08 dB from row 2.
    const Case cases[] {
        { "defaults", 0.0f, -12.0f, 3 },
        { "minimum is clamped to the lowest row", 0.0f, -36.0f, 0 },
        { "-30 dB", 0.0f, -30.0f, 1 },
        { "maximum is clamped to the highest row", 0.0f, 0.0f, 9 },
        { "half-way in floats keeps the lower row", 0.0f, -6.855f, 4 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        QuorvelSillowAudioProcessor processor;
        processor.parameters.getRawParameterValue (ParameterIds::tapeType)->store (c.tapeType);
        // Stored raw so that off-grid levels such as the tie reach the search.
        processor.parameters.getRawParameterValue (ParameterIds::tapeLevel)->store (c.tapeLevel);
        const auto s = select (processor);
        EXPECT_EQ (s.fileName, row (c.row).fileName);
        EXPECT_FLOAT_EQ (s.compensationDb, rowCompensationDb[c.row]);
    }
}

TEST (ImpulseResponseSelection, WholeParameterGridFallsInItsBand)
{
    // Bands on the 0.1 dB grid: the midpoints between neighbouring levels.
    struct Band { float from, to; int row; };
    // For example, rows 3 and 4 meet at -(10.56 + 8.08) / 2 = -9.32, so -9.4 is the last grid step
    // of row 3 and -9.3 the first of row 4.
    const Band bands[] {
        { -36.0f, -31.3f, 0 }, { -31.2f, -22.0f, 1 }, { -21.9f, -13.9f, 2 }, { -13.8f, -9.4f, 3 },
        { -9.3f, -6.9f, 4 }, { -6.8f, -5.2f, 5 }, { -5.1f, -4.0f, 6 }, { -3.9f, -2.8f, 7 },
        { -2.7f, -2.4f, 8 }, { -2.3f, 0.0f, 9 },
    };

    QuorvelSillowAudioProcessor processor;
    for (int step = 0; step <= 360; ++step)
    {
        // Computed from the step each time, so that rounding errors do not add up over the 361
        // levels.
        const auto level = -36.0f + 0.1f * (float) step;
        setPlainValue (processor, ParameterIds::tapeLevel, level);
        // The margin of half a grid step absorbs float rounding, and neighbouring bands then meet
        // between grid points. The bands must leave no gap, because -1 would index outside the
        // table.
        int expectedRow = -1;
        for (const auto& band : bands)
            if (level >= band.from - 0.05f && level <= band.to + 0.05f)
                expectedRow = band.row;

        const auto s = select (processor);
        const auto& expected = row (expectedRow);
        EXPECT_EQ (s.fileName, expected.fileName) << "tape level " << level;
        EXPECT_FLOAT_EQ (s.compensationDb, rowCompensationDb[expectedRow]) << "tape level " << level;
        EXPECT_EQ (s.size, (std::size_t) ResponseFormat::imageBytes);
        EXPECT_EQ (s.data, (const void*) expected.data) << "the embedded image itself, not a copy";
    }
}

TEST (ImpulseResponseSelection, Spr50IgnoresTapeLevel)
{
    QuorvelSillowAudioProcessor processor;
    setPlainValue (processor, ParameterIds::tapeType, 1.0f);
    // For PER 528 these levels would pick rows 0, 2, 3, 9 and 9.
    for (float level : { -36.0f, -20.0f, -12.0f, -2.3f, 0.0f })
    {
        setPlainValue (processor, ParameterIds::tapeLevel, level);
        const auto s = select (processor);
        EXPECT_EQ (s.fileName, spr50File);
        EXPECT_EQ (s.data, (const void*) BinaryData::spr50_lhl_LtoLR_1000ms_wav);
        EXPECT_EQ (s.size, (std::size_t) ResponseFormat::imageBytes);
        EXPECT_EQ (s.compensationDb, 0.0f);
    }
}

// Loads happen at prepare time and only when the chosen file changes.
TEST (ImpulseResponseLoading, LoadsOnlyWhenTheChoiceChanges)
{
    QuorvelSillowAudioProcessor processor;
    EXPECT_FALSE (processor.isIrLoaded());
    setChannels (processor, 2);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getImpulseResponseLoadCount(), 1);
    EXPECT_TRUE (processor.isIrLoaded());
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 10.56f);

    // Returns the running total of loads, not the increase, after two silent blocks in which the
    // processor can react. Each call builds on the parameters left by the earlier ones.
    const auto loadsAfter = [&] (const char* id, float value)
    {
        setPlainValue (processor, id, value);
        runSilence (processor, 2, 256, 2);
        return processor.getImpulseResponseLoadCount();
    };

    EXPECT_EQ (loadsAfter (ParameterIds::tapeLevel, -11.0f), 1) << "same band: no load";
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 10.56f);
    // -9.3 is 1.22 dB from row 4 and 1.26 dB from row 3, so it lies just past the midpoint.
    EXPECT_EQ (loadsAfter (ParameterIds::tapeLevel, -9.3f), 2) << "next band: one load";
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 8.08f);
    EXPECT_EQ (loadsAfter (ParameterIds::mode, 0.0f), 2) << "mode does not choose the response";
    EXPECT_EQ (loadsAfter (ParameterIds::inputGain, 6.0f), 2);

    EXPECT_EQ (loadsAfter (ParameterIds::tapeType, 1.0f), 3);
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 0.0f);
    EXPECT_EQ (loadsAfter (ParameterIds::tapeLevel, -30.0f), 3) << "SPR 50 LHL ignores the tape level";
    // The level is still -30 from the step before, so going back to PER 528 selects row 1 and its
    // 24 dB, not row 4 again.
    EXPECT_EQ (loadsAfter (ParameterIds::tapeType, 0.0f), 4);
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 24.0f);
    EXPECT_EQ (loadsAfter (ParameterIds::tapeType, 1.0f), 5);
    EXPECT_TRUE (processor.isIrLoaded());

    // Preparing again hands the same response over again.
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getImpulseResponseLoadCount(), 6);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getImpulseResponseLoadCount(), 7);
}

// A replacement response stands in for every embedded one; the level and
// tape type still decide the compensation, and moving between bands loads
// nothing new.
TEST (ImpulseResponseSelection, ReplacementStandsInForEveryEmbeddedResponse)
{
    QuorvelSillowAudioProcessor processor;
    // Not the image SPR 50 normally selects, so a pointer match proves the replacement was used
    // there too.
    const auto* image = BinaryData::spr50_lhl_1000ms_wav;
    processor.replaceEmbeddedResponses (image, (std::size_t) BinaryData::spr50_lhl_1000ms_wavSize);

    struct Case { float tapeType; float tapeLevel; float compensationDb; };
    for (const auto& c : { Case { 0.0f, -12.0f, 10.56f }, Case { 0.0f, -36.0f, 24.0f }, Case { 0.0f, 0.0f, 2.25f },
                           Case { 1.0f, -12.0f, 0.0f } })
    {
        setPlainValue (processor, ParameterIds::tapeType, c.tapeType);
        setPlainValue (processor, ParameterIds::tapeLevel, c.tapeLevel);
        const auto s = select (processor);
        EXPECT_EQ (s.data, (const void*) image) << c.tapeType << " " << c.tapeLevel;
        EXPECT_EQ (s.size, (std::size_t) ResponseFormat::imageBytes);
        EXPECT_FLOAT_EQ (s.compensationDb, c.compensationDb) << c.tapeType << " " << c.tapeLevel;
    }

    setChannels (processor, 2);
    processor.prepareToPlay (48000.0, 256);
    // The loop left SPR 50 selected, so this level change affects neither image nor gain.
    // Switching to PER 528 below moves the gain to row 1's 24 dB, while the count stays at the one
    // load from preparing.
    setPlainValue (processor, ParameterIds::tapeLevel, -30.0f);
    runSilence (processor, 2, 256, 2);
    setPlainValue (processor, ParameterIds::tapeType, 0.0f);
    runSilence (processor, 2, 256, 2);
    EXPECT_EQ (processor.getImpulseResponseLoadCount(), 1);
    EXPECT_FLOAT_EQ (processor.getIrCompensationDb(), 24.0f);
}

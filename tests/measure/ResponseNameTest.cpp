#include "ResponseName.h"
#include "processor/EmbeddedResponses.h"

#include <gtest/gtest.h>

namespace
{
std::string named (TapeStock stock, double tapeLevelDb, int take)
{
    return ResponseName::forCapture (stock, tapeLevelDb, take).joinIntoString (" ").toStdString();
}
}

// Each embedded working point is a take the tool would name as it is, at
// the working point it names: the tool and the program share one scheme.
TEST (ResponseName, EmbeddedFilesAreTheToolsOwnNames)
{
    const auto& table = EmbeddedResponses::per528LevelTable();
    for (std::size_t row = 0; row < table.size(); ++row)
    {
        const juce::String fileName = table[row].fileName;
        SCOPED_TRACE (fileName);
        const auto take = fileName.fromFirstOccurrenceOf ("_take", false, false).getIntValue();
        EXPECT_EQ (named (TapeStock::per528, table[row].levelDb, take), fileName.toStdString());

        const auto point = ResponseName::nearestWorkingPoint (table[row].levelDb);
        ASSERT_TRUE (point.has_value());
        EXPECT_EQ (point->place, (int) row + 1);
        EXPECT_EQ (point->fileName, fileName);
        EXPECT_EQ (juce::String (point->levelDb, 2), juce::String (table[row].levelDb, 2));

        EXPECT_FALSE (ResponseName::isEmbedded (fileName.replace ("_take", "_take9"))) << "another take";
    }
    for (const auto& file : EmbeddedResponses::allFiles())
        EXPECT_TRUE (ResponseName::isEmbedded (file.fileName)) << file.fileName;
    EXPECT_FALSE (ResponseName::isEmbedded (""));
}

TEST (ResponseName, NamesATakeAfterTheNearestWorkingPoint)
{
    struct Case { double tapeLevelDb; int take; const char* name; };
    const Case cases[] {
        { -12.0, 7, "per528_04_m12p00dB_take07_1000ms.wav" },
        { -9.0, 1, "per528_05_m09p00dB_take01_1000ms.wav" },
        { -30.0, 2, "per528_02_m30p00dB_take02_1000ms.wav" },
        { -40.0, 1, "per528_01_m40p00dB_take01_1000ms.wav" },
        { -99.99, 12, "per528_01_m99p99dB_take12_1000ms.wav" },
        { -2.3, 3, "per528_10_m02p30dB_take03_1000ms.wav" },
        { -0.004, 3, "per528_10_m00p00dB_take03_1000ms.wav" },
        { -10.5551, 5, "per528_04_m10p56dB_take05_1000ms.wav" },
        // No room in the scheme for a level above 0 dB or below -99.99 dB.
        { 0.01, 1, "" },
        { -99.996, 1, "" },
        { -150.0, 1, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (named (TapeStock::per528, c.tapeLevelDb, c.take), c.name) << c.tapeLevelDb << " dB, take " << c.take;

    // SPR 50 LHL has one capture: both of its files, whatever the level.
    for (const auto level : { -30.0, 0.0, 20.0 })
        EXPECT_EQ (named (TapeStock::spr50, level, 4), "spr50_lhl_1000ms.wav spr50_lhl_LtoLR_1000ms.wav") << level;
}

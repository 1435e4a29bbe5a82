#include "processor/EmbeddedResponses.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

// The PER 528 table the processor searches: every other list of working
// points (the build's files, the measuring tool's names, the generator, the
// measuring guide) is read from it or checked against it.

namespace
{
std::string hundredths (float levelDb)
{
    return juce::String (levelDb, 2).toStdString();
}
}

TEST (WorkingPointTable, TenRowsOfRisingLevel)
{
    const auto& table = EmbeddedResponses::per528LevelTable();
    ASSERT_EQ (table.size(), 10u);
    for (std::size_t row = 1; row < table.size(); ++row)
        EXPECT_LT (table[row - 1].levelDb, table[row].levelDb) << "row " << row + 1 << " (" << table[row].fileName << ")";
}

// The measuring tool names a take after its place among the working points
// and its level; the embedded files are such takes.
TEST (WorkingPointTable, EachFileNameSaysItsPlaceAndLevel)
{
    const std::regex scheme ("per528_([0-9]{2})_m([0-9]{2})p([0-9]{2})dB_take[0-9]{2}_1000ms\\.wav");
    const auto& table = EmbeddedResponses::per528LevelTable();
    for (std::size_t row = 0; row < table.size(); ++row)
    {
        const auto& entry = table[row];
        SCOPED_TRACE (entry.fileName);
        std::cmatch name;
        ASSERT_TRUE (std::regex_match (entry.fileName, name, scheme));
        EXPECT_EQ (std::stoi (name[1]), (int) row + 1) << "place";
        EXPECT_EQ (std::stoi (name[2]) * 100 + std::stoi (name[3]), std::lround (-entry.levelDb * 100.0f)) << "level in hundredths of a dB";

        // The first files built are these, each the row's own image.
        EXPECT_STREQ (EmbeddedResponses::allFiles()[row].fileName, entry.fileName);
        EXPECT_EQ (EmbeddedResponses::allFiles()[row].data, entry.data);
        EXPECT_EQ (EmbeddedResponses::allFiles()[row].sizeInBytes, entry.sizeInBytes);
    }
}

// "Measuring a recorder", step 2, tells which levels to set the recorder to.
TEST (WorkingPointTable, MeasuringGuideListsTheSameLevels)
{
    const auto guide = std::regex_replace (juce::File (QS_MEASURING_GUIDE).loadFileAsString().toStdString(), std::regex ("\\s+"), " ");
    const std::string before = "the embedded PER 528 points are ";
    const auto start = guide.find (before);
    ASSERT_NE (start, std::string::npos) << QS_MEASURING_GUIDE << " no longer says \"" << before << "...\"";
    const auto end = guide.find (" dB", start);
    ASSERT_NE (end, std::string::npos);

    const auto list = std::regex_replace (guide.substr (start + before.size(), end - start - before.size()), std::regex (" and "), ", ");
    const std::regex separator (", ");
    std::vector<std::string> listed;
    for (std::sregex_token_iterator level (list.begin(), list.end(), separator, -1), done; level != done; ++level)
        listed.push_back (*level);

    std::vector<std::string> table;
    for (const auto& entry : EmbeddedResponses::per528LevelTable())
        table.push_back (hundredths (entry.levelDb));
    EXPECT_EQ (listed, table) << QS_MEASURING_GUIDE << ", \"Measuring a recorder\", step 2";
}

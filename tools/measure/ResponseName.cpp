/*
 * Builds output file names from a tape level and looks up the embedded files they relate to;
 * forCapture relies on nearestWorkingPoint for the place number in the name.
 */
#include "ResponseName.h"

#include "processor/EmbeddedResponses.h"

#include <cmath>

std::optional<ResponseName::WorkingPoint> ResponseName::nearestWorkingPoint (double tapeLevelDb)
{
    const auto& table = EmbeddedResponses::per528LevelTable();
    std::optional<WorkingPoint> nearest;
    for (std::size_t row = 0; row < table.size(); ++row)
    {
        // The table holds floats; the names and --tape-level say hundredths
        // of a dB, so the level is read back at that precision.
        const auto levelDb = std::round (table[row].levelDb * 100.0) / 100.0;
        // Strictly less, so the earlier row wins a tie. An empty table leaves the result empty.
        if (! nearest || std::abs (levelDb - tapeLevelDb) < std::abs (nearest->levelDb - tapeLevelDb))
            nearest = WorkingPoint { (int) row + 1, levelDb, table[row].fileName };
    }
    return nearest;
}

bool ResponseName::isEmbedded (const juce::String& fileName)
{
    for (const auto& file : EmbeddedResponses::allFiles())
        if (fileName == file.fileName)
            return true;
    return false;
}

juce::StringArray ResponseName::forCapture (TapeStock stock, double tapeLevelDb, int take)
{
    if (stock == TapeStock::spr50)
        return { EmbeddedResponses::spr50LhlCapture().fileName, EmbeddedResponses::spr50LhlPlayed().fileName };

    // Works on whole hundredths with the sign turned: -7.256 dB gives 726, written m07p26. A level
    // that rounds to 0 passes, so +0.004 dB is accepted while +0.01 dB gives -1 and is refused.
    const auto hundredths = (long) std::lround (-tapeLevelDb * 100.0);
    const auto point = nearestWorkingPoint (tapeLevelDb);
    if (hundredths < 0 || hundredths > 9999 || ! point)
        return {};
    return { "per528_" + juce::String (point->place).paddedLeft ('0', 2) + "_m" + juce::String (hundredths / 100).paddedLeft ('0', 2)
             + "p" + juce::String (hundredths % 100).paddedLeft ('0', 2) + "dB_take" + juce::String (take).paddedLeft ('0', 2) + "_1000ms.wav" };
}

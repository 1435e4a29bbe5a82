#include "ResponseName.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// "per528_04_m10p56dB_take05_1000ms.wav" -> place 4, -10.56 dB.
std::optional<ResponseName::WorkingPoint> parseWorkingPoint (const juce::String& fileName)
{
    if (! fileName.startsWith ("per528_") || fileName.length() < 17)
        return std::nullopt;
    const auto place = fileName.substring (7, 9).getIntValue();
    const auto level = fileName.fromFirstOccurrenceOf ("_m", false, false).upToFirstOccurrenceOf ("dB", false, false);
    if (place < 1 || ! level.containsChar ('p'))
        return std::nullopt;
    const auto whole = level.upToFirstOccurrenceOf ("p", false, false).getIntValue();
    const auto hundredths = level.fromFirstOccurrenceOf ("p", false, false).getIntValue();
    return ResponseName::WorkingPoint { place, -(whole + hundredths / 100.0), fileName };
}
}

std::optional<ResponseName::WorkingPoint> ResponseName::nearestWorkingPoint (double tapeLevelDb)
{
    std::optional<WorkingPoint> nearest;
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (const auto point = parseWorkingPoint (BinaryData::originalFilenames[i]))
            if (! nearest || std::abs (point->levelDb - tapeLevelDb) < std::abs (nearest->levelDb - tapeLevelDb))
                nearest = point;
    return nearest;
}

bool ResponseName::isEmbedded (const juce::String& fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (fileName == BinaryData::originalFilenames[i])
            return true;
    return false;
}

juce::StringArray ResponseName::forCapture (TapeStock stock, double tapeLevelDb, int take)
{
    if (stock == TapeStock::spr50)
        return { "spr50_lhl_1000ms.wav", "spr50_lhl_LtoLR_1000ms.wav" };

    const auto hundredths = (long) std::lround (-tapeLevelDb * 100.0);
    const auto point = nearestWorkingPoint (tapeLevelDb);
    if (hundredths < 0 || hundredths > 9999 || ! point)
        return {};
    return { "per528_" + juce::String (point->place).paddedLeft ('0', 2) + "_m" + juce::String (hundredths / 100).paddedLeft ('0', 2)
             + "p" + juce::String (hundredths % 100).paddedLeft ('0', 2) + "dB_take" + juce::String (take).paddedLeft ('0', 2) + "_1000ms.wav" };
}

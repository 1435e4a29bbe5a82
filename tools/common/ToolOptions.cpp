/*
 * Turns option texts into a tape stock or a checked number; a bad number comes back as a usage
 * error, an unknown stock as an empty value.
 */
#include "ToolOptions.h"

#include "processor/DecimalNumber.h"

#include <cmath>

std::optional<TapeStock> parseTapeStock (const juce::String& text)
{
    // Spaces and case do not count: "spr 50 lhl" becomes SPR50LHL.
    const auto name = text.removeCharacters (" ").toUpperCase();
    if (name == "PER528")
        return TapeStock::per528;
    if (name == "SPR50" || name == "SPR50LHL")
        return TapeStock::spr50;
    return std::nullopt;
}

juce::String NumberRange::text() const
{
    return juce::String (minimum, 0) + " to " + juce::String (maximum, 0);
}

ParsedNumber parseNumberOption (const juce::String& option, const juce::String& value, NumberRange range, bool whole)
{
    const auto number = parseDecimalNumber (value);
    // 2.5 is not whole, as floor gives 2, and neither is -2.5, as floor gives -3.
    if (! number || (whole && std::floor (*number) < *number))
        return { std::nullopt, usageProblem (option + ": '" + value + "' is not a " + (whole ? "whole number" : "number")) };
    if (*number < range.minimum || *number > range.maximum)
        return { std::nullopt, usageProblem (option + ": " + value + " is outside " + range.text()) };
    return { number, std::nullopt };
}

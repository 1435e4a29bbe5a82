#include "processor/DecimalNumber.h"

#include <charconv>
#include <cmath>

std::optional<double> parseDecimalNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    const auto* begin = trimmed.toRawUTF8();
    const auto* end = begin + trimmed.getNumBytesAsUTF8();

    // from_chars takes a minus sign but no plus sign, which people type.
    if (end - begin > 1 && *begin == '+' && begin[1] != '-')
        ++begin;

    auto value = 0.0;
    const auto [stop, error] = std::from_chars (begin, end, value);
    if (begin == end || error != std::errc() || stop != end || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

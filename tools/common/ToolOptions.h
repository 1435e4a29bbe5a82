#pragma once

#include "ToolError.h"

#include <optional>

// What the tools' command lines share: the tape stocks by name, and numbers
// checked against a range with the same words in every tool.

enum class TapeStock
{
    per528,
    spr50
};

// "PER528", "per 528"; "SPR50" or "SPR 50 LHL".
std::optional<TapeStock> parseTapeStock (const juce::String& text);

struct NumberRange
{
    double minimum, maximum;

    // "-36 to 0", as the help and the errors show it.
    juce::String text() const;
};

struct ParsedNumber
{
    std::optional<double> value;
    std::optional<ToolError> error;
};

// An option's value: a number (whole, when asked) within the range, read
// without the locale; otherwise a usage error naming the option.
ParsedNumber parseNumberOption (const juce::String& option, const juce::String& value, NumberRange range, bool whole);

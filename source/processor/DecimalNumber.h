#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Saved states and command lines write numbers with a decimal point whatever
// the desktop's locale, so they are read without the locale too: a host that
// sets a decimal-comma locale must not turn "-12.5" into "not a number".
// Accepts a whole finite number with an optional leading sign and exponent;
// surrounding white space is ignored, anything else makes it no number.
std::optional<double> parseDecimalNumber (const juce::String& text);

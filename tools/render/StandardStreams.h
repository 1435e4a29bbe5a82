#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Copies standard input into a file, so a piped WAV can be read like any
// other (the readers seek). Gives up, returning false, when isCancelled
// answers true or a read or write fails.
bool copyStandardInputTo (const juce::File& file, const std::function<bool()>& isCancelled);

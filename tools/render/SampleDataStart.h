#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// Where the sample data of a WAV (RIFF, RIFX, RF64) or AIFF file starts,
// found by walking its chunk headers. A file's header can claim far more
// data than the file holds: streaming writers leave 0xFFFFFFFF there, and a
// recorder that died leaves a short file. With the start known, the frames
// really held follow from the file's size. Empty when no data chunk is found.
std::optional<juce::int64> findSampleDataStart (const juce::File& file);

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// What walking the chunk headers of a WAV (RIFF, RIFX, RF64) or AIFF file
// tells before the framework's reader sees it.
struct ContainerScan
{
    // Where the sample data starts; empty when no data chunk is found. A
    // header can claim far more data than the file holds (streaming writers
    // leave 0xFFFFFFFF there, a recorder that died leaves a short file); with
    // the start known, the frames really held follow from the file's size.
    std::optional<juce::int64> sampleDataStart;

    // Why the file must not reach the reader, or empty. The framework's AIFF
    // reader loops over the markers and comments a MARK or COMT chunk
    // claims, up to 65535 each, whatever the chunk holds: a few kilobytes of
    // such chunks keep it busy for minutes. Its WAV reader allocates what a
    // chunk claims: a chunk before the samples that runs past the end of the
    // file is refused.
    juce::String damage;
};

ContainerScan scanContainer (const juce::File& file);

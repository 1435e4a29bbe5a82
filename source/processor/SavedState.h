#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// Saved states come from hosts, files and other machines, damaged or not.
// These checks keep what the framework's restore would get wrong out of it.
namespace SavedState
{
    // The framework's XML reader runs past the end of its text on a truncated
    // multi-byte UTF-8 sequence, and loops for ever on a processing
    // instruction followed by text inside an element. True unless the block
    // is the framework's framed text and that text is not well-formed UTF-8
    // or holds a processing instruction besides the XML declaration.
    bool holdsTextTheReaderCanTake (const void* data, int sizeInBytes);

    // A saved value that is no finite number is dropped, and a parameter left
    // without a value keeps its current one, written back so the tree stays
    // complete for the next save; a number outside the parameter's range is
    // clamped into it.
    void sanitiseParameters (juce::XmlElement& state, juce::AudioProcessorValueTreeState& parameters);
}

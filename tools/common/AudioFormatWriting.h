#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <unordered_map>

// JUCE 8.0.9 changed how a writer is made: AudioFormat's one virtual
// createWriterFor now takes the stream as a std::unique_ptr and the settings
// as an AudioFormatWriterOptions, and the old overloads are deprecated and
// no longer virtual. The project builds against Debian's 8.0.6 and against
// the releases after it, so this is the one place that says which of the two
// it is compiled against: the tools, the tests and the benchmarks open their
// writers through createAudioFormatWriter, and a format of our own overrides
// the virtual this names.
#define QS_AUDIO_FORMAT_TAKES_WRITER_OPTIONS (JUCE_VERSION >= 0x080009)

// Opens a writer of `format` on `stream` with what the framework's old call
// took. On success the writer owns the stream and `stream` is left empty; on
// failure `stream` keeps it (as both framework versions leave it), so the
// caller can try another format or report the file.
inline std::unique_ptr<juce::AudioFormatWriter> createAudioFormatWriter (juce::AudioFormat& format,
                                                                        std::unique_ptr<juce::OutputStream>& stream,
                                                                        double sampleRate,
                                                                        int numChannels,
                                                                        int bitsPerSample,
                                                                        const juce::StringPairArray& metadata = {},
                                                                        int qualityOptionIndex = 0)
{
#if QS_AUDIO_FORMAT_TAKES_WRITER_OPTIONS
    std::unordered_map<juce::String, juce::String> values;
    for (int i = 0; i < metadata.size(); ++i)
        values[metadata.getAllKeys()[i]] = metadata.getAllValues()[i];
    // The options' default sample format is the old call's choice: 32-bit
    // WAV is floating point, every other depth integer.
    return format.createWriterFor (stream, juce::AudioFormatWriterOptions {}
                                               .withSampleRate (sampleRate)
                                               .withNumChannels (numChannels)
                                               .withBitsPerSample (bitsPerSample)
                                               .withMetadataValues (values)
                                               .withQualityOptionIndex (qualityOptionIndex));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), sampleRate,
                                                                             (unsigned int) numChannels, bitsPerSample,
                                                                             metadata, qualityOptionIndex));
    if (writer != nullptr)
        stream.release();
    return writer;
#endif
}

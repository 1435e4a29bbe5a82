#pragma once

#include "AudioFormatWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>

/* MP3 for reading, through the system's libmpg123: a decoder that is
   maintained and fuzzed, and that reads the encoder's delay and padding
   from the LAME/Xing header, so a file decodes to the length and timing of
   the audio it was made from. 32-bit float samples at the file's own rate. */
class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override;

    // Reading only.
#if QS_AUDIO_FORMAT_TAKES_WRITER_OPTIONS
    std::unique_ptr<juce::AudioFormatWriter> createWriterFor (std::unique_ptr<juce::OutputStream>&,
                                                              const juce::AudioFormatWriterOptions&) override { return nullptr; }
#else
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override { return nullptr; }
#endif
    using juce::AudioFormat::createWriterFor;
};

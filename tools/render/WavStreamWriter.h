#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

// Writes a WAV file front to back, announcing the length it will have in
// the header, so it never seeks back: the output can be a pipe. Holds
// 32-bit float or 16/24/32-bit integer samples; becomes RF64 when the
// samples pass 4 GiB.
class WavStreamWriter final : public juce::AudioFormatWriter
{
public:
    WavStreamWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels,
                     int bitsPerSample, bool floatingPoint, juce::int64 totalFrames);
    ~WavStreamWriter() override;

    // Float samples when floatingPoint, otherwise left-justified 32-bit
    // integers, as the framework's writers take them.
    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override;

private:
    void writeHeader (juce::int64 totalFrames);

    int bytesPerSample;
    juce::HeapBlock<char> interleaved;
    size_t interleavedCapacity = 0;
    juce::uint64 bytesWritten = 0;
    bool failed = false;
};

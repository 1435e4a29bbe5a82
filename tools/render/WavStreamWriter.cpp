/*
 * Turns blocks of 32-bit samples into little-endian WAV bytes. The constructor writes the complete
 * header from the promised frame count, then write() interleaves and appends each block. Nothing
 * corrects the sizes afterwards, so the caller must deliver exactly totalFrames frames. Once a
 * write has failed, later ones return false without touching the stream.
 */
#include "WavStreamWriter.h"

namespace
{
constexpr juce::uint16 pcmTag = 1, floatTag = 3;
constexpr juce::int64 largestRiffSize = 0xffffffffLL;
}

WavStreamWriter::WavStreamWriter (std::unique_ptr<juce::OutputStream> stream, double rate, int channels,
                                  int bits, bool floatingPoint, juce::int64 totalFrames)
    : juce::AudioFormatWriter (stream.release(), "WAV file", rate, (unsigned int) channels, (unsigned int) bits),
      bytesPerSample (bits / 8)
{
    // Must be set before writeHeader(), which picks the format tag and the fact chunk by it.
    usesFloatingPointData = floatingPoint;
    writeHeader (totalFrames);
}

// The base class deletes output after this body has run, so the stream can still be written to
// here.
WavStreamWriter::~WavStreamWriter()
{
    // Chunks are word-aligned: an odd-sized data chunk gets a pad byte.
    if ((bytesWritten & 1) != 0)
        output->writeByte (0);
}

void WavStreamWriter::writeHeader (juce::int64 totalFrames)
{
    auto& out = *output;
    const auto blockAlign = (juce::int64) numChannels * bytesPerSample;
    const auto dataBytes = totalFrames * blockAlign;
    const auto padding = dataBytes & 1;
    // Float samples come with a fact chunk and a format chunk with an
    // (empty) extension, as the format asks of anything but integer PCM.
    const auto fmtBytes = usesFloatingPointData ? 18 : 16;
    const auto factBytes = usesFloatingPointData ? 8 + 4 : 0;
    const auto ds64Bytes = 8 + 28;
    // Counts what follows the first eight bytes of the file. For 100 frames of 16-bit stereo,
    // dataBytes is 400 and this is 4 + 24 + 0 + 8 + 400 = 436.
    const auto riffBytes = 4 + (8 + fmtBytes) + factBytes + 8 + dataBytes + padding;
    const auto isRf64 = riffBytes + ds64Bytes > largestRiffSize;
    const auto fullRiffBytes = riffBytes + (isRf64 ? ds64Bytes : 0);
    // In RF64 the 32-bit size fields hold 0xffffffff and the ds64 chunk carries the real values.
    const auto clamp32 = [&] (juce::int64 v) { return (int) (juce::uint32) (isRf64 ? largestRiffSize : v); };

    out.write (isRf64 ? "RF64" : "RIFF", 4);
    out.writeInt (clamp32 (fullRiffBytes));
    out.write ("WAVE", 4);
    if (isRf64)
    {
        out.write ("ds64", 4);
        out.writeInt (28);
        out.writeInt64 (fullRiffBytes);
        out.writeInt64 (dataBytes);
        out.writeInt64 (totalFrames);
        out.writeInt (0); // no table
    }
    out.write ("fmt ", 4);
    out.writeInt (fmtBytes);
    out.writeShort ((short) (usesFloatingPointData ? floatTag : pcmTag));
    out.writeShort ((short) numChannels);
    out.writeInt ((int) sampleRate);
    out.writeInt ((int) (blockAlign * (juce::int64) sampleRate));
    out.writeShort ((short) blockAlign);
    out.writeShort ((short) bitsPerSample);
    if (usesFloatingPointData)
    {
        out.writeShort (0);
        out.write ("fact", 4);
        out.writeInt (4);
        out.writeInt (clamp32 (totalFrames));
    }
    out.write ("data", 4);
    failed = ! out.writeInt (clamp32 (dataBytes));
}

bool WavStreamWriter::write (const int** samples, int numSamples)
{
    if (failed)
        return false;

    const auto bytes = (size_t) numSamples * numChannels * (size_t) bytesPerSample;
    // The buffer only grows, so blocks no larger than an earlier one allocate nothing.
    if (bytes > interleavedCapacity)
    {
        interleaved.realloc (bytes);
        interleavedCapacity = bytes;
    }

    auto* dest = interleaved.get();
    for (int i = 0; i < numSamples; ++i)
        for (unsigned int ch = 0; ch < numChannels; ++ch)
        {
            // Left-justified (or a float's bits): the top bytes are the sample.
            const auto value = (juce::uint32) samples[ch][i];
            // Lowest kept byte first: at 16 bits b runs over 2 and 3, so 0x12345678 is written as
            // 0x34, 0x12.
            for (int b = 4 - bytesPerSample; b < 4; ++b)
                *dest++ = (char) (value >> (8 * b));
        }

    failed = ! output->write (interleaved.get(), bytes);
    bytesWritten += bytes;
    return ! failed;
}

bool WavStreamWriter::flush()
{
    // The stream's flush returns nothing, so the answer reflects the last recorded write.
    output->flush();
    return ! failed;
}

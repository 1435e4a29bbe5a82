/*
 * Serialises a stereo response into an in-memory WAV image. The helpers append chunk ids and
 * little-endian integers; the builder writes the header fields in file order, scans each channel
 * for its PEAK entry, then interleaves the samples. Sizes come from ResponseFormat's constants and
 * not from the vectors, so each channel must hold at least numFrames samples.
 */
#include "responses/ResponseFile.h"

#include <cmath>

namespace
{
void put (juce::MemoryOutputStream& out, const char* id) { out.write (id, 4); }
void put32 (juce::MemoryOutputStream& out, int value) { out.writeInt (value); }
void put16 (juce::MemoryOutputStream& out, int value) { out.writeShort ((short) value); }
}

juce::MemoryBlock responseFileImage (const StereoResponse& response, std::uint32_t timeStamp)
{
    using namespace ResponseFormat;

    juce::MemoryBlock image;
    juce::MemoryOutputStream out (image, false);
    put (out, "RIFF");
    put32 (out, imageBytes - 8);
    put (out, "WAVE");

    put (out, "fmt ");
    put32 (out, fmtSize);
    put16 (out, floatFormatTag);
    put16 (out, numChannels);
    put32 (out, sampleRate);
    put32 (out, sampleRate * bytesPerFrame);
    put16 (out, bytesPerFrame);
    put16 (out, bitsPerSample);

    put (out, "fact");
    put32 (out, factSize);
    put32 (out, numFrames);

    put (out, "PEAK");
    put32 (out, peakSize);
    put32 (out, peakChunkVersion);
    put32 (out, (int) timeStamp);
    for (const auto& channel : response.channels)
    {
        // The strict comparison below keeps the earliest of equal peaks: 0.5 then -0.5 gives 0.5
        // at frame 0. A silent channel gives 0 at frame 0.
        float peak = 0.0f;
        std::uint32_t position = 0;
        for (size_t i = 0; i < channel.size(); ++i)
            if (std::abs (channel[i]) > peak)
            {
                peak = std::abs (channel[i]);
                position = (std::uint32_t) i;
            }
        out.writeFloat (peak);
        put32 (out, (int) position);
    }

    put (out, "data");
    put32 (out, dataBytes);
    jassert (out.getDataSize() == (size_t) headerBytes);
    for (int i = 0; i < numFrames; ++i)
        for (const auto& channel : response.channels)
            out.writeFloat (channel[(size_t) i]);
    // Trims the block to the bytes written, as the stream may have grown it beyond them.
    out.flush();
    return image;
}

/*
 * Builds a complete WAV file in memory, writing the chunks front to back with sizes known in
 * advance, so nothing is patched afterwards.
 */
#include "ResponseFile.h"

#include <cmath>

namespace
{
void put (juce::MemoryOutputStream& out, const char* id) { out.write (id, 4); }
void put32 (juce::MemoryOutputStream& out, std::uint32_t value) { out.writeInt ((int) value); }
void put16 (juce::MemoryOutputStream& out, std::uint16_t value) { out.writeShort ((short) value); }
}

juce::MemoryBlock responseFileImage (const StereoResponse& response, std::uint32_t timeStamp)
{
    constexpr std::uint32_t channels = 2, bytesPerSample = 4;
    constexpr auto dataBytes = (std::uint32_t) StereoResponse::frames * channels * bytesPerSample;
    // 12 bytes of RIFF header, 24 of fmt, 12 of fact, 32 of PEAK and 8 opening data. The RIFF size
    // leaves out its own first 8 bytes: 88 + 768000 - 8 = 768080.
    constexpr std::uint32_t headerBytes = 88;

    juce::MemoryBlock image;
    juce::MemoryOutputStream out (image, false);
    put (out, "RIFF");
    put32 (out, headerBytes + dataBytes - 8);
    put (out, "WAVE");

    put (out, "fmt ");
    put32 (out, 16);
    put16 (out, 3); // IEEE float
    put16 (out, (std::uint16_t) channels);
    put32 (out, (std::uint32_t) StereoResponse::sampleRate);
    put32 (out, (std::uint32_t) StereoResponse::sampleRate * channels * bytesPerSample);
    put16 (out, (std::uint16_t) (channels * bytesPerSample));
    put16 (out, 32);

    put (out, "fact");
    put32 (out, 4);
    put32 (out, (std::uint32_t) StereoResponse::frames);

    put (out, "PEAK");
    // Version and time stamp take 8 bytes, and each of the two channels 8 more.
    put32 (out, 24);
    put32 (out, 1);
    put32 (out, timeStamp);
    for (const auto& channel : response.channels)
    {
        float peak = 0.0f;
        std::uint32_t position = 0;
        for (size_t i = 0; i < channel.size(); ++i)
            if (std::abs (channel[i]) > peak)
            {
                peak = std::abs (channel[i]);
                position = (std::uint32_t) i;
            }
        out.writeFloat (peak);
        put32 (out, position);
    }

    put (out, "data");
    put32 (out, dataBytes);
    // Samples interleave left, right. Both channels must hold at least 96000 values.
    for (int i = 0; i < StereoResponse::frames; ++i)
        for (const auto& channel : response.channels)
            out.writeFloat (channel[(size_t) i]);
    // Trims the block to the bytes written before it is returned.
    out.flush();
    return image;
}

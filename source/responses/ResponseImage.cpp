/*
 * Decodes response images from raw bytes, copying with memcpy so that a field may sit at any
 * alignment. Bytes are taken in the machine's own order, and the caller must supply a whole image.
 */
#include "responses/ResponseImage.h"

#include <cmath>
#include <cstring>

namespace responseimage
{
std::uint32_t u32 (const char* p) { std::uint32_t v; std::memcpy (&v, p, 4); return v; }
std::uint16_t u16 (const char* p) { std::uint16_t v; std::memcpy (&v, p, 2); return v; }
float f32 (const char* p) { float v; std::memcpy (&v, p, 4); return v; }

std::vector<float> channelSamples (const char* image, int channel)
{
    using namespace ResponseFormat;
    std::vector<float> samples (numFrames);
    // Frame 1 of channel 1 is read at byte 88 + 8 + 4 = 100.
    for (int frame = 0; frame < numFrames; ++frame)
        samples[(size_t) frame] = f32 (image + headerBytes + frame * bytesPerFrame + channel * bytesPerSample);
    return samples;
}

// end must not exceed samples.size(); an all-zero stretch gives minus infinity.
double energyDb (const std::vector<float>& samples, std::size_t end)
{
    double sum = 0.0;
    for (std::size_t i = 0; i < end; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return 10.0 * std::log10 (sum);
}
}

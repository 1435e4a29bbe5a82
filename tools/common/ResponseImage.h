#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Reading a response file's image (the embedded four-chunk float WAV)
// straight from its bytes, as the checks and the software recorder need.
namespace responseimage
{
constexpr int imageSize = 768088;
constexpr int numFrames = 96000;

std::uint32_t u32 (const char* p);
std::uint16_t u16 (const char* p);
float f32 (const char* p);

// One channel of the image's sample data.
std::vector<float> channelSamples (const char* image, int channel);
double energyDb (const std::vector<float>& samples, std::size_t end);
}

#pragma once

#include "responses/ResponseFormat.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Reading a response file's image (ResponseFormat.h) straight from its
// bytes, as the checks, the tests and the software recorder need.
namespace responseimage
{
std::uint32_t u32 (const char* p);
std::uint16_t u16 (const char* p);
float f32 (const char* p);

// One channel of the image's sample data.
std::vector<float> channelSamples (const char* image, int channel);
double energyDb (const std::vector<float>& samples, std::size_t end);
}

#pragma once

#include "ResponseImage.h"

#include <array>

// The checks every response file the plug-in embeds must pass, for any
// image: the shipped ones and one the measuring tool just wrote.
namespace responsechecks
{
struct ChannelFigures
{
    float peak = 0.0f;
    std::uint32_t frame = 0;
    bool positive = false;
    double energyDb = 0.0;
};

// Size, chunk order and every header field but the PEAK time stamp, which
// is each file's own. Reports failures through GoogleTest.
void expectFourChunkLayout (const char* image, std::size_t size);

// PEAK chunk against the samples, a unique main peak near frame 2020 with
// the same sign on both channels, nearly all energy in the first 4000
// frames, no leading silence, a tail that is noise rather than zeros.
// Returns what it measured, for checks of a particular file.
std::array<ChannelFigures, 2> expectResponseShape (const char* image);
}

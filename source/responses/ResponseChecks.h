#pragma once

#include "responses/ResponseImage.h"

#include <juce_core/juce_core.h>

#include <array>

// The checks every response the plug-in convolves with must pass, for any
// image: the embedded files, one the measuring tool just wrote, one the
// renderer is handed with --response. Each problem is one line.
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
// is each file's own.
juce::StringArray layoutProblems (const char* image, std::size_t size);

struct Shape
{
    std::array<ChannelFigures, 2> figures;
    juce::StringArray problems;
};

// PEAK chunk against the samples, a unique main peak within the format's
// range with the same sign on both channels, nearly all energy in the early
// frames, no leading silence, a tail that is noise rather than zeros, and
// nothing that is not a finite number. Only for an image with the layout.
Shape measureShape (const char* image);

// Both, the layout first: a response the plug-in can take, or why not.
juce::StringArray responseProblems (const void* image, std::size_t size);
}

#pragma once

#include "responses/ResponseFile.h"

#include <juce_graphics/juce_graphics.h>

// What a capture looks like at a glance: each channel's magnitude over
// 10 Hz to 48 kHz above, the impulse around its main peak below.
juce::Image drawResponsePlot (const StereoResponse& response, const juce::String& title);

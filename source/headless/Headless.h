#pragma once

#include "processor/PluginProcessor.h"

// Runs the plug-in's processor without a host. The renderer, the tests and
// the benchmarks prepare it here the way a host would, and let it settle
// before they feed it audio, so all of them hear the same steady state.
namespace headless
{
    // One or two channels in and out: the layouts a host may choose.
    void setChannels (QuorvelSillowAudioProcessor& processor, int numChannels);

    // Sets a parameter by its plain value as host automation does (through
    // the normalised value, with listeners notified).
    void setPlainValue (QuorvelSillowAudioProcessor& processor, const char* parameterId, float plainValue);

    // Blocks of silence covering the compensation ramp and the engine's
    // crossfade to a new response.
    int settleBlocks (double sampleRate, int blockSize);

    void runSilence (QuorvelSillowAudioProcessor& processor, int numChannels, int blockSize, int numBlocks);

    // Prepares the processor for a rate, block size and channel count, then
    // runs silence through it until the compensation ramp that starts with
    // every prepare has ended, so what follows is the steady-state effect.
    void prepareSettled (QuorvelSillowAudioProcessor& processor, double sampleRate, int blockSize, int numChannels);
}

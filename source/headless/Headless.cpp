/*
 * Drives the processor without a host. prepareSettled sets the channel layout, then the rate and
 * block size, then prepares, and last feeds silence until the start-up ramps have run out. The
 * layout comes before preparing because JUCE expects bus changes while a processor is not playing.
 */
#include "headless/Headless.h"

#include <cmath>

namespace headless
{
namespace
{
// Longer than the 0.15 s compensation ramp that starts with every prepare,
// and than the engine's 0.05 s crossfade after a change of response.
constexpr double settleSeconds = 0.2;
}

void setChannels (QuorvelSillowAudioProcessor& processor, int numChannels)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
}

void setPlainValue (QuorvelSillowAudioProcessor& processor, const char* parameterId, float plainValue)
{
    auto* parameter = processor.parameters.getParameter (parameterId);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

int settleBlocks (double sampleRate, int blockSize)
{
    // Rounded up to whole blocks, plus one to spare: at 48000 Hz and 512 samples, 9600 / 512 =
    // 18.75 becomes 19, then 20.
    return (int) std::ceil (settleSeconds * sampleRate / blockSize) + 1;
}

void runSilence (QuorvelSillowAudioProcessor& processor, int numChannels, int blockSize, int numBlocks)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < numBlocks; ++i)
    {
        // processBlock works in place, so the block holds the previous output and must be zeroed
        // each time.
        block.clear();
        processor.processBlock (block, midi);
    }
}

void prepareSettled (QuorvelSillowAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    setChannels (processor, numChannels);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);
    runSilence (processor, numChannels, blockSize, settleBlocks (sampleRate, blockSize));
}
}

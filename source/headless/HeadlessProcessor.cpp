#include "headless/HeadlessProcessor.h"

#include <cmath>

namespace headless
{
namespace
{
// Longer than the engine's crossfade to a new response (0.05 s) and the
// 0.15 s compensation ramp, both of which start while settling.
constexpr double settleSeconds = 0.2;
constexpr juce::uint32 loadTimeoutMilliseconds = 10000;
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
    return (int) std::ceil (settleSeconds * sampleRate / blockSize) + 1;
}

void runSilence (QuorvelSillowAudioProcessor& processor, int numChannels, int blockSize, int numBlocks)
{
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int i = 0; i < numBlocks; ++i)
    {
        block.clear();
        processor.processBlock (block, midi);
    }
}

bool prepareSettled (QuorvelSillowAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
{
    setChannels (processor, numChannels);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    // Every response lasts one second; until the loader thread hands it
    // over, the engine runs a placeholder of a few samples.
    const auto deadline = juce::Time::getMillisecondCounter() + loadTimeoutMilliseconds;
    while (processor.getEngineImpulseResponseLength() < (int) (sampleRate / 2))
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        runSilence (processor, numChannels, blockSize, 1);
        juce::Thread::sleep (1);
    }

    runSilence (processor, numChannels, blockSize, settleBlocks (sampleRate, blockSize));
    return true;
}
}

#pragma once

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testhelpers
{
    // Sets a parameter by its plain value as host automation does
    // (through the normalised value, with listeners notified).
    inline void setPlain (QuorvelSillowAudioProcessor& processor, const char* id, float plainValue)
    {
        auto* parameter = processor.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    inline float plain (const QuorvelSillowAudioProcessor& processor, const char* id)
    {
        return processor.parameters.getRawParameterValue (id)->load();
    }

    inline juce::MemoryBlock saveState (QuorvelSillowAudioProcessor& processor)
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    inline juce::MemoryBlock binaryXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // Bus layouts of the standalone's two channel configurations.
    inline void setChannels (QuorvelSillowAudioProcessor& processor, int channels)
    {
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        processor.setBusesLayout (layout);
    }
}

namespace testhelpers
{
    inline void processSilence (QuorvelSillowAudioProcessor& processor, int numChannels, int blockSize, int numBlocks)
    {
        juce::AudioBuffer<float> buffer (numChannels, blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < numBlocks; ++i)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    // Prepares the processor and runs silence through it until the engine
    // convolves with the requested response and every ramp has arrived, so
    // what follows is the steady-state effect. The engine prepares responses
    // on its own thread: the loop waits for it, not for a guessed time.
    inline void prepareSettled (QuorvelSillowAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
    {
        setChannels (processor, numChannels);
        processor.prepareToPlay (sampleRate, blockSize);
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Every response lasts one second; the engine starts from a
        // placeholder of a few samples.
        while (processor.getEngineImpulseResponseLength() < (int) (sampleRate / 2) && juce::Time::getMillisecondCounter() < deadline)
        {
            processSilence (processor, numChannels, blockSize, 1);
            juce::Thread::sleep (1);
        }
        // The engine's crossfade and the compensation ramp both end within 0.2 s.
        processSilence (processor, numChannels, blockSize, (int) std::ceil (0.2 * sampleRate / blockSize) + 1);
    }

    // After a parameter change that switches the response: gives the
    // engine's loader thread time while silence keeps the audio side going.
    inline void settleAfterSwitch (QuorvelSillowAudioProcessor& processor, double sampleRate, int blockSize, int numChannels)
    {
        for (int i = 0; i < 20; ++i)
        {
            processSilence (processor, numChannels, blockSize, 1);
            juce::Thread::sleep (10);
        }
        processSilence (processor, numChannels, blockSize, (int) std::ceil (0.2 * sampleRate / blockSize) + 1);
    }

    inline juce::AudioBuffer<float> noise (int numChannels, int numSamples, juce::int64 seed, float amplitude = 0.5f)
    {
        juce::Random random (seed);
        juce::AudioBuffer<float> buffer (numChannels, numSamples);
        for (int c = 0; c < numChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                buffer.setSample (c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
        return buffer;
    }

    // Hands the signal to process in consecutive blocks of blockSize. Each
    // block is a view into the signal's own memory, so nothing is allocated
    // on the way and process works in place.
    template <typename Process>
    void forEachBlock (juce::AudioBuffer<float>& signal, int blockSize, Process&& process)
    {
        for (int start = 0; start < signal.getNumSamples(); start += blockSize)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), signal.getNumChannels(), start,
                                            juce::jmin (blockSize, signal.getNumSamples() - start));
            process (block);
        }
    }

    // Runs a whole signal through the processor in blocks of blockSize.
    inline juce::AudioBuffer<float> processInBlocks (QuorvelSillowAudioProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
    {
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        forEachBlock (output, blockSize, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
        return output;
    }
}

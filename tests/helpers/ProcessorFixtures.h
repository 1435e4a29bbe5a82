/*
 * Small helpers for driving the processor in tests: reading parameters and state, making input,
 * and running audio through it. The signal helpers build on each other: noise makes a repeatable
 * input, and processInBlocks copies such a signal and lets forEachBlock feed the copy to
 * processBlock piece by piece.
 */
#pragma once

#include "headless/Headless.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace testhelpers
{
    using headless::prepareSettled;
    using headless::runSilence;
    using headless::setChannels;
    using headless::setPlainValue;

    // The pointer looked up is dereferenced at once, so id has to name an existing parameter.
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

    // Text that does not parse as XML gives an empty block.
    inline juce::MemoryBlock binaryXml (const juce::String& xmlText)
    {
        juce::MemoryBlock block;
        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);
        return block;
    }

    // The same seed and size give the same samples, from -amplitude up to amplitude: at 0.5, a
    // draw of 0 becomes -0.5 and a draw of 0.75 becomes 0.25.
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
        // blockSize must be positive or the loop never advances. The last block may be shorter:
        // 1000 samples in blocks of 300 give 300, 300, 300 and 100.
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
        // Processing works in place, so it runs on a copy and leaves input unchanged.
        juce::AudioBuffer<float> output (input);
        juce::MidiBuffer midi;
        forEachBlock (output, blockSize, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
        return output;
    }
}

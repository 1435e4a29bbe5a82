#pragma once

#include "processor/ParameterIds.h"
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

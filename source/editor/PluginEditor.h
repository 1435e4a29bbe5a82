#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class QuorvelSillowAudioProcessor;

class QuorvelSillowAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit QuorvelSillowAudioProcessorEditor (QuorvelSillowAudioProcessor&);
    ~QuorvelSillowAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    QuorvelSillowAudioProcessor& processorRef;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelSillowAudioProcessorEditor)
};

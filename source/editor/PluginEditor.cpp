#include "editor/PluginEditor.h"

#include "processor/PluginProcessor.h"

QuorvelSillowAudioProcessorEditor::QuorvelSillowAudioProcessorEditor (QuorvelSillowAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    setSize (320, 620);
}

QuorvelSillowAudioProcessorEditor::~QuorvelSillowAudioProcessorEditor() = default;

void QuorvelSillowAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141516));
}

void QuorvelSillowAudioProcessorEditor::resized() {}

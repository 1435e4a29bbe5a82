#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstddef>

class QuorvelSillowAudioProcessor : public juce::AudioProcessor
{
public:
    // The impulse response chosen for the current tape type and tape level.
    struct ImpulseResponseChoice
    {
        const char* fileName = nullptr;
        const void* data = nullptr;
        std::size_t sizeInBytes = 0;
    };

    QuorvelSillowAudioProcessor();
    ~QuorvelSillowAudioProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Lamp queries for the editor: one atomic load each.
    bool hasInputSignal() const;
    bool isInputOver() const;
    bool isIrLoaded() const;

    juce::AudioProcessorValueTreeState parameters;
    std::atomic<float> inputPeakDb { -100.0f };
    std::atomic<bool> irLoaded { false };

private:
    float readParameter (const char* parameterId) const;

    std::atomic<float> irCompensationDb { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> compensationGain;
    juce::String currentIrName;
    juce::dsp::Convolution convolution;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelSillowAudioProcessor)
};

#pragma once

#include "processor/EngineInput.h"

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

    // ---- Public for the tools and the tests only; no host or editor calls
    // these (some serve the processor itself too). The renderer
    // (tools/render/Renderer.cpp) restores a state file and swaps in a
    // measured response; the processor tests
    // (tests/processor/ImpulseResponseSelectionTest.cpp) look at the choice,
    // its compensation and the loads. (The editor tests also set the lamps'
    // atomics above directly, and the processor tests read them.)

    // What setStateInformation does, telling whether the block was a state
    // of this processor's (well-formed framed text whose root is
    // "PARAMETERS" exactly); any other block changes nothing.
    bool restoreSavedState (const void* data, int sizeInBytes);

    // The response for the current tape type and tape level, and the level
    // compensation in dB that goes with it. Reads parameters, changes nothing.
    ImpulseResponseChoice selectImpulseResponse (float& compensationDb) const;

    // Convolves with this response (a WAV image in the embedded files'
    // format) in place of every embedded one, so a freshly measured take can
    // be heard without rebuilding; the tape type, tape level and mode still
    // decide the compensation. The image must outlive the processor. Call it
    // before prepareToPlay.
    void replaceEmbeddedResponses (const void* wavImage, std::size_t sizeInBytes);

    // How many responses have been handed to the engine since construction.
    // Call it only from the thread that runs processBlock.
    int getImpulseResponseLoadCount() const noexcept { return impulseResponseLoadCount; }

    // The compensation that goes with the response in use.
    float getIrCompensationDb() const { return irCompensationDb.load(); }

private:
    std::unique_ptr<juce::XmlElement> readSavedState (const void* data, int sizeInBytes) const;
    // Hands the engine the response the parameters choose when it changed;
    // true when it did.
    bool updateImpulseResponse();
    // isUsable: every sample is finite and within the engine's limit.
    void convolve (juce::AudioBuffer<float>&, bool isUsable);
    void applyCompensation (juce::AudioBuffer<float>&);

    // The parameters' values, looked up once: the audio thread reads them
    // without searching the parameter tree by name in every block.
    struct ParameterValues
    {
        explicit ParameterValues (const juce::AudioProcessorValueTreeState&);

        const std::atomic<float>& inputGain;
        const std::atomic<float>& outputGain;
        const std::atomic<float>& tapeType;
        const std::atomic<float>& mode;
        const std::atomic<float>& tapeLevel;
    };
    const ParameterValues parameterValues { parameters };

    std::atomic<float> irCompensationDb { 0.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> compensationGain;
    // Points into the constant name table rather than owning a copy, so the
    // per-block check and a change of response never allocate on the audio
    // thread. Null until the first update; cleared where the response must
    // be loaded anew: by prepareToPlay, which then loads it itself, and by
    // a replacement response.
    const char* currentIrName = nullptr;
    ImpulseResponseChoice replacementResponse;
    juce::dsp::Convolution convolution;
    EngineInput::RestartAfterSilence restartAfterSilence;
    // A response handed to the engine that an offline block has not yet
    // waited for; live blocks leave it to the loader.
    bool responseLoadUnfinished = false;
    int impulseResponseLoadCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelSillowAudioProcessor)
};

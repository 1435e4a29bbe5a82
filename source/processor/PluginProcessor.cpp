#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/ParameterIds.h"

QuorvelSillowAudioProcessor::QuorvelSillowAudioProcessor()
    : parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

QuorvelSillowAudioProcessor::~QuorvelSillowAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QuorvelSillowAudioProcessor::createParameterLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    const auto id = [] (const char* name) { return juce::ParameterID { name, ParameterIds::versionHint }; };

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<Float> (id (ParameterIds::inputGain), "Input", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.01f), 0.0f));
    layout.add (std::make_unique<Float> (id (ParameterIds::outputGain), "Output", juce::NormalisableRange<float> (-24.0f, 24.0f, 0.01f), 0.0f));
    layout.add (std::make_unique<Choice> (id (ParameterIds::tapeType), "Tape", juce::StringArray { "PER 528", "SPR 50 LHL" }, 0));
    layout.add (std::make_unique<Choice> (id (ParameterIds::mode), "Mode", juce::StringArray { "RAW", "COMP" }, 1));
    layout.add (std::make_unique<Float> (id (ParameterIds::tapeLevel), "Tape Level", juce::NormalisableRange<float> (-36.0f, 0.0f, 0.1f), -12.0f));
    return layout;
}

const juce::String QuorvelSillowAudioProcessor::getName() const { return "Quorvel Sillow"; }

void QuorvelSillowAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    irLoaded = false;
    currentIrName.clear();

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) samplesPerBlock;
    spec.numChannels = (juce::uint32) getTotalNumOutputChannels();
    convolution.prepare (spec);
    convolution.reset();

    compensationGain.reset (sampleRate, 0.15);
    compensationGain.setCurrentAndTargetValue (1.0f);
}

void QuorvelSillowAudioProcessor::releaseResources() {}

void QuorvelSillowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    juce::ignoreUnused (buffer);
}

double QuorvelSillowAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool QuorvelSillowAudioProcessor::acceptsMidi() const { return false; }
bool QuorvelSillowAudioProcessor::producesMidi() const { return false; }
bool QuorvelSillowAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuorvelSillowAudioProcessor::createEditor() { return new QuorvelSillowAudioProcessorEditor (*this); }
bool QuorvelSillowAudioProcessor::hasEditor() const { return true; }

int QuorvelSillowAudioProcessor::getNumPrograms() { return 1; }
int QuorvelSillowAudioProcessor::getCurrentProgram() { return 0; }
void QuorvelSillowAudioProcessor::setCurrentProgram (int) {}
const juce::String QuorvelSillowAudioProcessor::getProgramName (int) { return {}; }
void QuorvelSillowAudioProcessor::changeProgramName (int, const juce::String&) {}

void QuorvelSillowAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto state = parameters.copyState();
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void QuorvelSillowAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && xml->hasTagName (parameters.state.getType()))
        parameters.replaceState (juce::ValueTree::fromXml (*xml));
}

bool QuorvelSillowAudioProcessor::hasInputSignal() const { return inputPeakDb.load() > -60.0f; }
bool QuorvelSillowAudioProcessor::isInputOver() const { return inputPeakDb.load() > 3.0f; }
bool QuorvelSillowAudioProcessor::isIrLoaded() const { return irLoaded.load(); }

float QuorvelSillowAudioProcessor::readParameter (const char* parameterId) const
{
    return parameters.getRawParameterValue (parameterId)->load();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelSillowAudioProcessor();
}

#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/EmbeddedResponses.h"
#include "processor/EngineInput.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float silenceDb = -100.0f;
// The peak falls 8 % of the way towards the block's peak in each block.
constexpr float peakKeep = 0.92f;
constexpr float peakFollow = 0.08f;
constexpr float maximumPeakDb = 24.0f;
constexpr double compensationRampSeconds = 0.15;
constexpr float minimumCompensationDb = -12.0f;
constexpr float maximumCompensationDb = 24.0f;
// Where the lamps light: SIGNAL above this, OVER above that (after the
// input gain).
constexpr float signalLampDb = -60.0f;
constexpr float overLampDb = 3.0f;
}

// The buses are active from the start: a host that reads them before it
// picks a layout (an LV2 host reading the port list, for one) must see
// required audio ports, or it may leave them unconnected and crash.
QuorvelSillowAudioProcessor::QuorvelSillowAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "PARAMETERS", createParameterLayout())
{
}

QuorvelSillowAudioProcessor::~QuorvelSillowAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout QuorvelSillowAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto* parameter : Parameters::hostOrder)
    {
        const juce::ParameterID id { parameter->id, ParameterIds::versionHint };
        if (parameter->isChoice())
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, parameter->name, juce::StringArray { parameter->choices[0], parameter->choices[1] },
                                                                      (int) parameter->defaultValue));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (id, parameter->name, juce::NormalisableRange<float> (parameter->minimum, parameter->maximum, parameter->step),
                                                                     parameter->defaultValue));
    }
    return layout;
}

const juce::String QuorvelSillowAudioProcessor::getName() const { return "Quorvel Sillow"; }

void QuorvelSillowAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    irLoaded = false;
    currentIrName = nullptr;

    // The response is requested before the engine is prepared: prepare()
    // runs every queued load on this thread and then builds the engine for
    // this rate and block size, so the first block already convolves with
    // the chosen response, however fast the host then runs.
    updateImpulseResponse();

    juce::dsp::ProcessSpec spec;
    spec.sampleRate = sampleRate;
    spec.maximumBlockSize = (juce::uint32) samplesPerBlock;
    spec.numChannels = (juce::uint32) getTotalNumOutputChannels();
    convolution.prepare (spec);
    convolution.reset();
    responseLoadUnfinished = false;
    restartAfterSilence.reset();

    compensationGain.reset (sampleRate, compensationRampSeconds);
    compensationGain.setCurrentAndTargetValue (1.0f);
}

void QuorvelSillowAudioProcessor::releaseResources() {}

QuorvelSillowAudioProcessor::ImpulseResponseChoice QuorvelSillowAudioProcessor::selectImpulseResponse (float& compensationDb) const
{
    // Rows in order of rising level: the search below relies on it.
    const auto& per528LevelTable = EmbeddedResponses::per528LevelTable();
    const auto numRows = per528LevelTable.size();

    const auto tapeType = parameterValues.tapeType.load();
    const auto tapeLevel = parameterValues.tapeLevel.load();
    compensationDb = 0.0f;

    if (! Parameters::isPer528 (tapeType))
    {
        const auto played = EmbeddedResponses::spr50LhlPlayed();
        return replacementResponse.data != nullptr ? replacementResponse
                                                   : ImpulseResponseChoice { played.fileName, played.data, played.sizeInBytes };
    }

    const auto level = juce::jlimit (per528LevelTable[0].levelDb, per528LevelTable[numRows - 1].levelDb, tapeLevel);

    // Nearest row; on a tie the row found first (the lower level) stays.
    std::size_t best = 0;
    auto bestDistance = std::abs (level - per528LevelTable[0].levelDb);
    for (std::size_t row = 1; row < numRows; ++row)
    {
        const auto distance = std::abs (level - per528LevelTable[row].levelDb);
        if (bestDistance > distance)
        {
            best = row;
            bestDistance = distance;
        }
    }

    const auto& entry = per528LevelTable[best];
    compensationDb = juce::jmin (maximumCompensationDb, juce::jmax (minimumCompensationDb, 0.0f - entry.levelDb));
    if (replacementResponse.data != nullptr)
        return replacementResponse;
    return { entry.fileName, entry.data, entry.sizeInBytes };
}

void QuorvelSillowAudioProcessor::replaceEmbeddedResponses (const void* wavImage, std::size_t sizeInBytes)
{
    // One name for every selection, so moving the tape level changes only
    // the compensation, never the response.
    replacementResponse = { "replacement response", wavImage, sizeInBytes };
    currentIrName = nullptr;
}

bool QuorvelSillowAudioProcessor::updateImpulseResponse()
{
    auto compensationDb = 0.0f;
    const auto choice = selectImpulseResponse (compensationDb);
    irCompensationDb = compensationDb;

    if (currentIrName != nullptr && std::strcmp (currentIrName, choice.fileName) == 0)
        return false;

    currentIrName = choice.fileName;

    if (choice.data == nullptr || choice.sizeInBytes == 0)
    {
        irLoaded = false;
        return false;
    }

    // Not normalised: the measured level stays in the signal and COMP adds
    // the compensation back. With one output channel only the file's first
    // channel is used.
    const auto stereo = getTotalNumOutputChannels() >= 2 ? juce::dsp::Convolution::Stereo::yes
                                                         : juce::dsp::Convolution::Stereo::no;
    convolution.loadImpulseResponse (choice.data, choice.sizeInBytes, stereo,
                                     juce::dsp::Convolution::Trim::no, 0,
                                     juce::dsp::Convolution::Normalise::no);
    ++impulseResponseLoadCount;
    irLoaded = true;
    return true;
}

void QuorvelSillowAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numInputChannels = getTotalNumInputChannels();
    const auto inputGainDb = parameterValues.inputGain.load();
    const auto outputGainDb = parameterValues.outputGain.load();

    buffer.applyGain (juce::Decibels::decibelsToGain (inputGainDb, silenceDb));

    // One look at every sample serves both the meter (the input channels)
    // and the engine (all of them).
    const auto scan = EngineInput::scan (buffer, numInputChannels);

    // A broken sample (NaN, infinite, or beyond the engine's limit far above
    // the ceiling) reads as the meter's ceiling, so the lamps flag it and the
    // value decays afterwards instead of sticking.
    const auto blockPeakDb = ! scan.inputIsUsable  ? maximumPeakDb
                           : scan.inputPeak > 0.0f ? juce::Decibels::gainToDecibels (scan.inputPeak, silenceDb)
                                                   : silenceDb;
    const auto previousPeakDb = inputPeakDb.load();
    const auto newPeakDb = blockPeakDb > previousPeakDb ? blockPeakDb
                                                        : previousPeakDb * peakKeep + blockPeakDb * peakFollow;
    inputPeakDb = juce::jlimit (silenceDb, maximumPeakDb, newPeakDb);

    // Live, the engine's loader prepares a new response within milliseconds
    // and the engine crossfades to it. A host rendering offline runs far
    // ahead of that thread, so there the load is finished here: one asked
    // for in this block, or one asked for live just before the render began
    // (a host's pre-roll, a knob moved just before an export) that the
    // loader may not have finished. The change lands in this block, the same
    // in every render however busy the machine is.
    if (updateImpulseResponse())
        responseLoadUnfinished = true;
    if (responseLoadUnfinished && isNonRealtime())
    {
        convolution.finishPendingLoads();
        responseLoadUnfinished = false;
    }

    if (irLoaded.load())
        convolve (buffer, scan.bufferIsUsable);

    const auto compensates = Parameters::isPer528 (parameterValues.tapeType.load())
                          && Parameters::isCompMode (parameterValues.mode.load());
    compensationGain.setTargetValue (compensates ? juce::Decibels::decibelsToGain (irCompensationDb.load(), silenceDb) : 1.0f);
    applyCompensation (buffer);

    buffer.applyGain (juce::Decibels::decibelsToGain (outputGainDb, silenceDb));
}

void QuorvelSillowAudioProcessor::convolve (juce::AudioBuffer<float>& buffer, bool isUsable)
{
    // A usable sample passes through unchanged, so on this rare path every
    // channel is mended, not only the broken ones.
    if (! isUsable)
        EngineInput::makeUsable (buffer);

    // After long silence the engine starts afresh at the first sound; the
    // silence before it stays silence.
    const auto restart = restartAfterSilence.next (buffer, convolution.getCurrentIRSize());
    if (restart.has_value())
        convolution.reset();

    // Any length goes: the engine processes a block longer than it was
    // prepared for in parts.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) restart.value_or (0));
    convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void QuorvelSillowAudioProcessor::applyCompensation (juce::AudioBuffer<float>& buffer)
{
    const auto numChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numSamples = buffer.getNumSamples();

    // Once the ramp has arrived every frame gets the same gain, which the
    // vectorised multiply applies with the same result as stepping the
    // smoother per frame.
    if (! compensationGain.isSmoothing())
    {
        const auto gain = compensationGain.getTargetValue();
        for (int channel = 0; channel < numChannels; ++channel)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (channel), gain, numSamples);
        return;
    }

    for (int sample = 0; sample < numSamples; ++sample)
    {
        const auto gain = compensationGain.getNextValue();
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.getWritePointer (channel)[sample] *= gain;
    }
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
    restoreSavedState (data, sizeInBytes);
}

bool QuorvelSillowAudioProcessor::restoreSavedState (const void* data, int sizeInBytes)
{
    auto xml = readSavedState (data, sizeInBytes);
    if (xml == nullptr)
        return false;

    SavedState::sanitiseParameters (*xml, parameters);
    parameters.replaceState (juce::ValueTree::fromXml (*xml));
    return true;
}

std::unique_ptr<juce::XmlElement> QuorvelSillowAudioProcessor::readSavedState (const void* data, int sizeInBytes) const
{
    if (! SavedState::holdsTextTheReaderCanTake (data, sizeInBytes))
        return nullptr;

    // The framework's tag test ignores case; a state is ours only when its
    // root is spelt exactly as we write it.
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || xml->getTagName() != parameters.state.getType().toString())
        return nullptr;

    return xml;
}

bool QuorvelSillowAudioProcessor::hasInputSignal() const { return inputPeakDb.load() > signalLampDb; }
bool QuorvelSillowAudioProcessor::isInputOver() const { return inputPeakDb.load() > overLampDb; }
bool QuorvelSillowAudioProcessor::isIrLoaded() const { return irLoaded.load(); }

QuorvelSillowAudioProcessor::ParameterValues::ParameterValues (const juce::AudioProcessorValueTreeState& tree)
    : inputGain (*tree.getRawParameterValue (ParameterIds::inputGain)),
      outputGain (*tree.getRawParameterValue (ParameterIds::outputGain)),
      tapeType (*tree.getRawParameterValue (ParameterIds::tapeType)),
      mode (*tree.getRawParameterValue (ParameterIds::mode)),
      tapeLevel (*tree.getRawParameterValue (ParameterIds::tapeLevel))
{
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuorvelSillowAudioProcessor();
}

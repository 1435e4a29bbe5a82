#include "processor/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "processor/EmbeddedResponses.h"
#include "processor/Parameters.h"
#include "processor/SavedState.h"

#include <cmath>
#include <cstring>
#include <limits>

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

// The convolution engine keeps part of its overlap from block to block, so a
// single NaN or infinity would stay in its output for good, and values near
// the float limit overflow inside its FFT. Its input is therefore kept finite
// and below +120 dBFS, far above any real signal.
constexpr float engineInputLimit = 1.0e6f;

struct ChannelScan
{
    float peak = 0.0f;
    // Every sample finite and within the engine's limit.
    bool usable = true;
};

// The meter's peak and the engine's check in one pass. The framework's
// vectorised peak search passes over a NaN, so it cannot tell a broken block
// on its own.
ChannelScan scanChannel (const float* samples, int numSamples) noexcept
{
    auto peak = 0.0f;
    auto outside = 0;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto magnitude = std::abs (samples[i]);
        peak = juce::jmax (peak, magnitude);
        outside += ! (magnitude <= engineInputLimit) ? 1 : 0;   // NaN fails too
    }
    return { peak, outside == 0 };
}

void makeUsableEngineInput (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
        samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-engineInputLimit, engineInputLimit, samples[i]) : 0.0f;
}

// Silence this much longer than the response leaves nothing in the engine:
// more than the longest part it processes at once.
constexpr int engineSettleMargin = 8192;

// The first sample that is not zero in any channel; the block's length when
// every sample is zero.
int firstSoundingSample (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto first = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        for (int i = 0; i < first; ++i)
            if (std::abs (samples[i]) > 0.0f)
                first = i;
    }
    return first;
}

// How many zeros in every channel end the block.
int trailingSilence (const juce::AudioBuffer<float>& buffer) noexcept
{
    auto silent = buffer.getNumSamples();
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto* samples = buffer.getReadPointer (channel);
        auto run = 0;
        while (run < silent && ! (std::abs (samples[buffer.getNumSamples() - 1 - run]) > 0.0f))
            ++run;
        silent = run;
    }
    return silent;
}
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
    silentSamples = 0;

    compensationGain.reset (sampleRate, compensationRampSeconds);
    compensationGain.setCurrentAndTargetValue (1.0f);
}

void QuorvelSillowAudioProcessor::releaseResources() {}

QuorvelSillowAudioProcessor::ImpulseResponseChoice QuorvelSillowAudioProcessor::selectImpulseResponse (float& compensationDb) const
{
    // Rows in order of rising level: the search below relies on it.
    const auto& per528LevelTable = EmbeddedResponses::per528LevelTable();
    const auto numRows = per528LevelTable.size();

    const auto tapeType = readParameter (ParameterIds::tapeType);
    const auto tapeLevel = readParameter (ParameterIds::tapeLevel);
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
    const auto inputGainDb = readParameter (ParameterIds::inputGain);
    const auto outputGainDb = readParameter (ParameterIds::outputGain);

    buffer.applyGain (juce::Decibels::decibelsToGain (inputGainDb, silenceDb));

    // One look at every sample serves both the meter (the input channels)
    // and the engine (all of them).
    auto blockPeak = 0.0f;
    auto inputIsUsable = true, bufferIsUsable = true;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
    {
        const auto scan = scanChannel (buffer.getReadPointer (channel), buffer.getNumSamples());
        bufferIsUsable = bufferIsUsable && scan.usable;
        if (channel < numInputChannels)
        {
            blockPeak = juce::jmax (blockPeak, scan.peak);
            inputIsUsable = inputIsUsable && scan.usable;
        }
    }

    // A broken sample (NaN, infinite, or beyond the engine's limit far above
    // the ceiling) reads as the meter's ceiling, so the lamps flag it and the
    // value decays afterwards instead of sticking.
    const auto blockPeakDb = ! inputIsUsable  ? maximumPeakDb
                           : blockPeak > 0.0f ? juce::Decibels::gainToDecibels (blockPeak, silenceDb)
                                              : silenceDb;
    const auto previousPeakDb = inputPeakDb.load();
    const auto newPeakDb = blockPeakDb > previousPeakDb ? blockPeakDb
                                                        : previousPeakDb * peakKeep + blockPeakDb * peakFollow;
    inputPeakDb = juce::jlimit (silenceDb, maximumPeakDb, newPeakDb);

    // Live, the engine's loader prepares a new response within milliseconds
    // and the engine crossfades to it. A host rendering offline runs far
    // ahead of that thread, so there the load is finished here: the change
    // lands in this block, the same in every render.
    if (updateImpulseResponse() && isNonRealtime())
        convolution.finishPendingLoads();

    if (irLoaded.load())
        convolve (buffer, bufferIsUsable);

    const auto compensates = Parameters::isPer528 (readParameter (ParameterIds::tapeType))
                          && Parameters::isCompMode (readParameter (ParameterIds::mode));
    compensationGain.setTargetValue (compensates ? juce::Decibels::decibelsToGain (irCompensationDb.load(), silenceDb) : 1.0f);
    applyCompensation (buffer);

    buffer.applyGain (juce::Decibels::decibelsToGain (outputGainDb, silenceDb));
}

void QuorvelSillowAudioProcessor::convolve (juce::AudioBuffer<float>& buffer, bool isUsable)
{
    // A usable sample passes through unchanged, so on this rare path every
    // channel is mended, not only the broken ones.
    if (! isUsable)
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            makeUsableEngineInput (buffer.getWritePointer (channel), buffer.getNumSamples());

    // After silence longer than the response the engine holds only zeros;
    // all that is left of the past is where its partitions fall, and that
    // still shifts its rounding. Starting it afresh at the first sound makes
    // the output a function of the sound alone, not of how long the host ran
    // before it: two offline renders whose pre-rolls differ come out the
    // same to the bit. The silence before the sound stays silence.
    auto start = 0;
    if (silentSamples > convolution.getCurrentIRSize() + engineSettleMargin)
    {
        start = firstSoundingSample (buffer);
        if (start < buffer.getNumSamples())
            convolution.reset();
        else
            start = 0;   // still silent: the engine runs on, so a new response is taken up as usual
    }

    const auto endingSilence = trailingSilence (buffer);
    silentSamples = endingSilence == buffer.getNumSamples() ? juce::jmin (silentSamples, std::numeric_limits<int>::max() - endingSilence) + endingSilence
                                                            : endingSilence;

    // Any length goes: the engine processes a block longer than it was
    // prepared for in parts.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubBlock ((size_t) start);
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

// When the chosen response is in use. A host may run the plug-in as fast as
// it goes from the first block on (an editor applying an effect, a DAW's
// export): the response must be in the engine when prepareToPlay returns,
// and offline a change must land in the block it is made in, the same in
// every render. Nothing here waits for the engine's loader thread.

#include "helpers/ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

using namespace testhelpers;

namespace
{
struct Settings
{
    float tapeType = 0.0f, mode = 1.0f, tapeLevel = -12.0f;
};

void apply (QuorvelSillowAudioProcessor& processor, const Settings& settings)
{
    setPlainValue (processor, ParameterIds::tapeType, settings.tapeType);
    setPlainValue (processor, ParameterIds::mode, settings.mode);
    setPlainValue (processor, ParameterIds::tapeLevel, settings.tapeLevel);
}

void prepare (QuorvelSillowAudioProcessor& processor, double rate, int blockSize, int numChannels)
{
    setChannels (processor, numChannels);
    processor.setRateAndBufferSizeDetails (rate, blockSize);
    processor.prepareToPlay (rate, blockSize);
}

// The steady-state effect of these settings on the input: a processor run
// on silence until every ramp has ended, then given the input.
juce::AudioBuffer<float> settledOutput (const Settings& settings, const juce::AudioBuffer<float>& input, double rate, int blockSize)
{
    QuorvelSillowAudioProcessor processor;
    apply (processor, settings);
    prepareSettled (processor, rate, blockSize, input.getNumChannels());
    return processInBlocks (processor, input, blockSize);
}

// The worst difference from `from` on, in dB relative to the reference's peak there.
double differenceDb (const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& reference, int from)
{
    double peak = 0.0, worst = 0.0;
    for (int channel = 0; channel < reference.getNumChannels(); ++channel)
        for (int i = from; i < juce::jmin (output.getNumSamples(), reference.getNumSamples()); ++i)
        {
            peak = std::max (peak, (double) std::abs (reference.getSample (channel, i)));
            worst = std::max (worst, (double) std::abs (output.getSample (channel, i) - reference.getSample (channel, i)));
        }
    return worst > 0.0 ? 20.0 * std::log10 (worst / peak) : -400.0;
}

bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int channel = 0; channel < a.getNumChannels(); ++channel)
        if (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

constexpr double rightDb = -100.0;
// Every prepare starts the compensation ramp from unity; it is intended.
constexpr double compensationRampSeconds = 0.15;
// The engine's crossfade from one response to the next.
constexpr double crossfadeSeconds = 0.05;
}

TEST (ResponseTiming, TheChosenResponseIsInUseFromTheFirstBlockAfterPrepare)
{
    struct Case
    {
        const char* label;
        double rate;
        int blockSize, numChannels;
        Settings settings;
        double rightFromSeconds;
    };
    const Case cases[] {
        { "defaults", 48000.0, 512, 2, {}, compensationRampSeconds },
        { "SPR 50 LHL, RAW, mono at 44.1 kHz", 44100.0, 256, 1, { 1.0f, 0.0f, -12.0f }, 0.0 },
        { "PER 528 at -30 dB, RAW, 96 kHz in blocks of 64", 96000.0, 64, 2, { 0.0f, 0.0f, -30.0f }, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto input = noise (c.numChannels, (int) (0.4 * c.rate), 17);

        QuorvelSillowAudioProcessor processor;
        apply (processor, c.settings);
        prepare (processor, c.rate, c.blockSize, c.numChannels);
        const auto output = processInBlocks (processor, input, c.blockSize);

        EXPECT_LE (differenceDb (output, settledOutput (c.settings, input, c.rate, c.blockSize), (int) (c.rightFromSeconds * c.rate)), rightDb);
    }
}

// A host prepares again for a new rate or block size, or when it activates
// the plug-in again; each time the response is handed over anew.
TEST (ResponseTiming, EveryPrepareHandsOverTheResponseForItsRateAndBlockSize)
{
    struct Activation { double rate; int blockSize; };
    const Settings raw { 0.0f, 0.0f, -20.0f };

    QuorvelSillowAudioProcessor processor;
    apply (processor, raw);
    for (const auto& a : { Activation { 48000.0, 512 }, Activation { 96000.0, 128 }, Activation { 96000.0, 128 }, Activation { 44100.0, 1024 } })
    {
        SCOPED_TRACE (testing::Message() << a.rate << " Hz, blocks of " << a.blockSize);
        const auto input = noise (2, (int) (0.3 * a.rate), 23);
        prepare (processor, a.rate, a.blockSize, 2);
        const auto output = processInBlocks (processor, input, a.blockSize);
        EXPECT_LE (differenceDb (output, settledOutput (raw, input, a.rate, a.blockSize), 0), rightDb);
    }
}

// Offline, a change lands in the block it is made in: the new response
// starts with that block's input and has the output to itself once the
// crossfade has ended.
TEST (ResponseTiming, OfflineAChangeLandsInItsBlockTheSameInEveryRender)
{
    struct Change
    {
        const char* label;
        Settings before, after;
        // Until then the output also holds the old response or the ramp.
        double rightAfterStepSeconds;
    };
    const Change changes[] {
        { "PER 528 to SPR 50 LHL, RAW", { 0.0f, 0.0f, -12.0f }, { 1.0f, 0.0f, -12.0f }, crossfadeSeconds },
        { "tape level -12 to -5 dB, COMP", {}, { 0.0f, 1.0f, -5.0f }, compensationRampSeconds },
    };
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480, stepBlock = 50, step = stepBlock * blockSize;
    const auto input = noise (2, (int) (1.5 * rate), 29);

    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.label);
        const auto render = [&]
        {
            QuorvelSillowAudioProcessor processor;
            processor.setNonRealtime (true);
            apply (processor, c.before);
            prepareSettled (processor, rate, blockSize, 2);

            juce::AudioBuffer<float> output (input);
            juce::MidiBuffer midi;
            int block = 0;
            forEachBlock (output, blockSize, [&] (juce::AudioBuffer<float>& b)
            {
                if (block++ == stepBlock)
                    apply (processor, c.after);
                processor.processBlock (b, midi);
            });
            return output;
        };
        const auto output = render();

        const auto before = settledOutput (c.before, input, rate, blockSize);
        juce::AudioBuffer<float> beforeStep (2, step);
        for (int channel = 0; channel < 2; ++channel)
            beforeStep.copyFrom (channel, 0, output, channel, 0, step);
        EXPECT_LE (differenceDb (beforeStep, before, 0), rightDb) << "before the change";

        // The new response as it sounds when it starts with the change's block.
        auto fromStep = input;
        for (int channel = 0; channel < 2; ++channel)
            fromStep.clear (channel, 0, step);
        const auto after = settledOutput (c.after, fromStep, rate, blockSize);
        EXPECT_LE (differenceDb (output, after, step + (int) (c.rightAfterStepSeconds * rate)), rightDb) << "after the change";
        EXPECT_GT (differenceDb (output, before, step), -40.0) << "the change was heard";

        EXPECT_TRUE (identical (output, render())) << "a second render";
    }
}

// A host runs a few live blocks before an export goes offline (Ardour does),
// and a change may come in one of them: its response is then still in the
// loader's hands when the render begins, for as long as a busy machine
// makes it take. The first offline block waits for it, so the render is the
// same whether the loader had finished or not.
TEST (ResponseTiming, OfflineALoadAskedForLiveJustBeforeTheRenderLandsInItsFirstBlock)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;
    // RAW: the response alone changes, no compensation ramp.
    const Settings before { 0.0f, 0.0f, -12.0f }, after { 0.0f, 0.0f, -5.0f };
    const auto input = noise (2, (int) (1.2 * rate), 37);

    const auto render = [&] (std::chrono::milliseconds loaderHead)
    {
        QuorvelSillowAudioProcessor processor;
        apply (processor, before);
        prepareSettled (processor, rate, blockSize, 2);

        juce::AudioBuffer<float> live (2, blockSize);
        live.clear();
        juce::MidiBuffer midi;
        apply (processor, after);
        processor.processBlock (live, midi);
        std::this_thread::sleep_for (loaderHead);

        processor.setNonRealtime (true);
        return processInBlocks (processor, input, blockSize);
    };

    const auto renderedAtOnce = render (std::chrono::milliseconds (0));
    // Long enough for the loader to have finished on any machine.
    const auto renderedLater = render (std::chrono::milliseconds (500));
    EXPECT_TRUE (identical (renderedAtOnce, renderedLater));

    // The new response has the output to itself once the crossfade that
    // starts with the render's first block has ended.
    EXPECT_LE (differenceDb (renderedAtOnce, settledOutput (after, input, rate, blockSize), (int) (crossfadeSeconds * rate)), rightDb);
}

// A saved state restored after the host activated the plug-in and before its
// first block is a change like any other: offline it lands in that block.
TEST (ResponseTiming, OfflineAStateRestoredBeforeTheFirstBlockLandsInIt)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 256;
    const Settings sprRaw { 1.0f, 0.0f, -12.0f };
    const auto input = noise (2, (int) (0.5 * rate), 31);

    QuorvelSillowAudioProcessor saved;
    apply (saved, sprRaw);
    const auto state = saveState (saved);

    QuorvelSillowAudioProcessor processor;
    processor.setNonRealtime (true);
    prepare (processor, rate, blockSize, 2);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    const auto output = processInBlocks (processor, input, blockSize);

    EXPECT_LE (differenceDb (output, settledOutput (sprRaw, input, rate, blockSize), (int) (crossfadeSeconds * rate)), rightDb);
}

/*
 * Drives the processor block by block and pins three things: how the input meter rises and falls,
 * what gain compensation adds, and that processBlock stays off the heap. Parameters set before
 * prepareSettled count as in force from the first sample, while those set after it are live
 * changes that ramp or switch. The compensation tests feed identical noise to a COMP and a RAW
 * processor, or to two channels of one, and divide the outputs, so the tape response cancels and
 * the gain remains. The two processors of a pair must get the same blocks in the same order, or
 * their convolution tails no longer match.
 */
#include "helpers/HeapCounters.h"
#include "helpers/ProcessorFixtures.h"

#include <gtest/gtest.h>

using namespace testhelpers;

namespace
{
// The processor works in place, so the buffer holds its output afterwards; a test that needs the
// same input again has to build a new block.
void processBlockOf (QuorvelSillowAudioProcessor& processor, juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
}

// The one sample is negative and sits in the last channel, so a meter that forgets the absolute
// value or reads only channel 0 misses it in a stereo block. Needs at least one channel and one
// sample.
juce::AudioBuffer<float> blockWithPeak (int numChannels, int numSamples, float peak)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);
    buffer.clear();
    buffer.setSample (numChannels - 1, numSamples / 2, -peak);
    return buffer;
}

// The divisor must be nonzero at the chosen sample: a zero there gives infinity or NaN, and
// EXPECT_NEAR fails on both.
float ratioAt (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int sample)
{
    return a.getSample (channel, sample) / b.getSample (channel, sample);
}
}

TEST (PeakDetector, RisesAtOnceAndDecaysPerBlock)
{
    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, 48000.0, 256, 2);
    ASSERT_FLOAT_EQ (processor.inputPeakDb.load(), -100.0f);

    auto loud = blockWithPeak (2, 256, 1.0f);
    processBlockOf (processor, loud);
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), 0.0f);

    // A silent block moves the meter 8% of the way to the -100 dB floor, so after k blocks it
    // reads -100 * (1 - 0.92^k): -8, -15.36 and so on. Block 10 gives about -56.6 and block 11
    // about -60.04, which is where hasInputSignal turns false. After 60 blocks it is near -99.3,
    // still above the floor.
    auto expected = 0.0f;
    for (int block = 1; block <= 60; ++block)
    {
        runSilence (processor, 2, 256, 1);
        expected = juce::jlimit (-100.0f, 24.0f, expected * 0.92f + -100.0f * 0.08f);
        EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), expected) << "block " << block;
        EXPECT_GT (processor.inputPeakDb.load(), -100.0f);
        EXPECT_EQ (processor.hasInputSignal(), block < 11) << "below -60 dB after 11 silent blocks, block " << block;
    }

    // The rise has no smoothing: one block takes the meter from about -99.3 to -6.02 dB.
    auto half = blockWithPeak (2, 256, 0.5f);
    processBlockOf (processor, half);
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), juce::Decibels::gainToDecibels (0.5f));
}

TEST (PeakDetector, ClampsAt24DbAfterInputGain)
{
    QuorvelSillowAudioProcessor processor;
    // Full scale raised by 24 dB lands on the meter's upper end, the same 24 that bounds the decay
    // formula above.
    setPlainValue (processor, ParameterIds::inputGain, 24.0f);
    prepareSettled (processor, 48000.0, 128, 2);
    auto fullScale = blockWithPeak (2, 128, 1.0f);
    processBlockOf (processor, fullScale);
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), 24.0f);
    EXPECT_TRUE (processor.isInputOver());
}

TEST (PeakDetector, MeasuresAfterInputGain)
{
    // A new processor for each gain keeps the decay of an earlier block out of the reading. The
    // peak of 0.25 is about -12 dB, so the gains put it near -6 and -22 dB, clear of both ends of
    // the meter's range, where clamping would spoil the differences.
    const auto firstBlockPeak = [] (float inputGainDb)
    {
        QuorvelSillowAudioProcessor processor;
        setPlainValue (processor, ParameterIds::inputGain, inputGainDb);
        prepareSettled (processor, 48000.0, 128, 2);
        auto block = blockWithPeak (2, 128, 0.25f);
        processBlockOf (processor, block);
        return processor.inputPeakDb.load();
    };
    EXPECT_NEAR (firstBlockPeak (6.0f) - firstBlockPeak (0.0f), 6.0f, 1.0e-3f);
    EXPECT_NEAR (firstBlockPeak (-10.0f) - firstBlockPeak (0.0f), -10.0f, 1.0e-3f);
}

TEST (PeakDetector, EmptyBlockDecaysOneStep)
{
    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, 48000.0, 128, 2);
    auto loud = blockWithPeak (2, 128, 1.0f);
    processBlockOf (processor, loud);

    // A block without samples counts as silence and takes one full decay step, from 0 to -8 dB, so
    // the fall depends on the number of blocks and not on their length.
    juce::AudioBuffer<float> empty (2, 0);
    processBlockOf (processor, empty);
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), 0.0f * 0.92f + -100.0f * 0.08f);
}

TEST (PeakDetector, NoInputChannelsMeasuresSilence)
{
    QuorvelSillowAudioProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::disabled());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.prepareToPlay (48000.0, 128);
    ASSERT_EQ (processor.getTotalNumInputChannels(), 0);

    // With the input bus disabled, the two channels are there for output only. The full-scale
    // sample already in them is not input, and the meter must stay at its floor.
    auto loud = blockWithPeak (2, 128, 1.0f);
    processBlockOf (processor, loud);
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), -100.0f);
}

// COMP against RAW on the same input: once the engines hold the same
// response, their outputs differ by the compensation gain alone.
TEST (Compensation, SettlesAtTheChosenResponsesLevel)
{
    // The gains are the compensations in dB made linear: 10^(10.56 / 20) = 3.3729 and 10^(24 / 20)
    // = 15.849.
    struct Case { float tapeLevel; float expectedGain; };
    for (const auto& c : { Case { -12.0f, 3.3729f }, Case { -36.0f, 15.849f } })
    {
        SCOPED_TRACE (c.tapeLevel);
        QuorvelSillowAudioProcessor comp, raw;
        setPlainValue (comp, ParameterIds::tapeLevel, c.tapeLevel);
        setPlainValue (raw, ParameterIds::tapeLevel, c.tapeLevel);
        // Only the RAW processor has its mode set; the other one relies on COMP being the default.
        setPlainValue (raw, ParameterIds::mode, 0.0f);
        prepareSettled (comp, 48000.0, 512, 2);
        prepareSettled (raw, 48000.0, 512, 2);

        const auto input = noise (2, 4096, 7);
        const auto outComp = processInBlocks (comp, input, 512);
        const auto outRaw = processInBlocks (raw, input, 512);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 1000; i < 4096; i += 97)
                EXPECT_NEAR (ratioAt (outComp, outRaw, channel, i), c.expectedGain, 1.0e-3f);
    }
}

TEST (Compensation, RampsLinearlyOver150MsBothWays)
{
    constexpr double rate = 48000.0;
    // At 480 samples a block the ramp spans 15 blocks, and the 9600 samples of input leave 2400
    // after it to show that the gain holds.
    constexpr int rampSamples = 7200;  // 0.15 s
    const auto target = juce::Decibels::decibelsToGain (10.56f);

    QuorvelSillowAudioProcessor switching, raw;
    for (auto* p : { &switching, &raw })
        setPlainValue (*p, ParameterIds::mode, 0.0f);
    prepareSettled (switching, rate, 480, 2);
    prepareSettled (raw, rate, 480, 2);

    const auto input = noise (2, 9600, 11);
    // The switch comes after prepareSettled on purpose: set earlier, the mode would already be
    // settled and there would be no ramp to measure.
    setPlainValue (switching, ParameterIds::mode, 1.0f);
    const auto up = processInBlocks (switching, input, 480);
    const auto reference = processInBlocks (raw, input, 480);
    for (int i : { 0, 1000, 3600, 7000, 7199, 7200, 9000 })
    {
        // The first sample already moves by one step, hence i + 1: sample 0 expects about 1.0003,
        // sample 3600 about 2.187, and sample 7199 reaches the target exactly.
        const auto expected = i < rampSamples ? 1.0f + (target - 1.0f) * (float) (i + 1) / rampSamples : target;
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (ratioAt (up, reference, channel, i), expected, 2.0e-3f) << "ramp up, sample " << i;
    }

    setPlainValue (switching, ParameterIds::mode, 0.0f);
    const auto down = processInBlocks (switching, input, 480);
    // The RAW processor runs a second time although its mode has not changed, because its engine
    // must carry the same tail from the first pass as the switching one.
    const auto reference2 = processInBlocks (raw, input, 480);
    for (int i : { 0, 3600, 7199, 7200, 9000 })
    {
        const auto expected = i < rampSamples ? target + (1.0f - target) * (float) (i + 1) / rampSamples : 1.0f;
        EXPECT_NEAR (ratioAt (down, reference2, 0, i), expected, 2.0e-3f) << "ramp down, sample " << i;
    }
}

TEST (Compensation, Spr50IsNeverCompensated)
{
    QuorvelSillowAudioProcessor comp, raw;
    for (auto* p : { &comp, &raw })
        setPlainValue (*p, ParameterIds::tapeType, 1.0f);
    setPlainValue (raw, ParameterIds::mode, 0.0f);
    prepareSettled (comp, 48000.0, 512, 2);
    prepareSettled (raw, 48000.0, 512, 2);

    const auto input = noise (2, 2048, 3);
    const auto a = processInBlocks (comp, input, 512);
    const auto b = processInBlocks (raw, input, 512);
    // Exact equality, not a tolerance: even a gain that differs from 1 by rounding would show.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 2048; ++i)
            ASSERT_EQ (a.getSample (channel, i), b.getSample (channel, i));
}

TEST (Compensation, OneOutputChannelCompensatesChannelZeroOnly)
{
    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, 48000.0, 512, 1);
    ASSERT_EQ (processor.getTotalNumOutputChannels(), 1);

    // A host buffer wider than the bus, the same signal in both channels:
    // the engine convolves both with the mono response, and only channel 0
    // gets the compensation.
    auto input = noise (2, 2048, 5);
    // Without equal channels the quotient below would compare two different signals instead of
    // giving the gain.
    input.copyFrom (1, 0, input, 0, 0, 2048);
    const auto output = processInBlocks (processor, input, 512);
    for (int i = 600; i < 2048; i += 131)
        EXPECT_NEAR (output.getSample (0, i) / output.getSample (1, i), 3.3729f, 1.0e-3f);
}

TEST (RealTime, ProcessBlockNeverAllocates)
{
    {
        // The counter must see what it is meant to catch.
        ScopedAllocationCount probe;
        juce::AudioBuffer<float> viaMalloc (2, 64);
        auto viaNew = std::make_unique<std::vector<float>> (64);
        // Storing the pointers in a static atomic makes them visible outside this scope, so the
        // optimizer cannot drop the two allocations as unused.
        static std::atomic<void*> escape;
        escape = viaMalloc.getWritePointer (0);
        escape = viaNew.get();
        EXPECT_GE (probe.allocations(), 2u);
    }

    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, 48000.0, 256, 2);
    auto buffer = noise (2, 256, 9);
    juce::MidiBuffer midi;

    // The change runs before the counter exists, so what setting a parameter allocates is not
    // charged to processBlock. The MIDI buffer is made outside for the same reason. The audio
    // buffer is processed over and over in place, as its content does not matter here.
    const auto allocationsIn = [&] (auto&& change)
    {
        change();
        ScopedAllocationCount count;
        processor.processBlock (buffer, midi);
        return count.allocations();
    };

    EXPECT_EQ (allocationsIn ([] {}), 0u) << "steady state";
    EXPECT_EQ (allocationsIn ([&] { setPlainValue (processor, ParameterIds::tapeLevel, -3.0f); }), 0u) << "new response";
    EXPECT_EQ (allocationsIn ([&] { setPlainValue (processor, ParameterIds::tapeType, 1.0f); }), 0u) << "new tape";
    EXPECT_EQ (allocationsIn ([&] { setPlainValue (processor, ParameterIds::mode, 0.0f); }), 0u) << "ramp";

    // The engine takes the new responses over in later blocks.
    for (int block = 0; block < 100; ++block)
    {
        // Gives other threads real time to run between blocks, about 200 ms or more over the loop.
        // Each block is counted because the test cannot know in which one the switch falls.
        juce::Thread::sleep (2);
        EXPECT_EQ (allocationsIn ([] {}), 0u) << "block " << block << " while the engine switches";
    }
}

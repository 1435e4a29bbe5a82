#include "helpers/HeapCounters.h"
#include "helpers/ProcessorFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace testhelpers;

namespace
{
void expectParametersInRange (QuorvelSillowAudioProcessor& processor)
{
    for (const auto* definition : Parameters::hostOrder)
    {
        const auto value = plain (processor, definition->id);
        EXPECT_TRUE (std::isfinite (value)) << definition->id;
        EXPECT_GE (value, definition->minimum) << definition->id;
        EXPECT_LE (value, definition->maximum) << definition->id;
    }
}

bool allFinite (const juce::AudioBuffer<float>& buffer, float bound = 1.0e6f)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)) || std::abs (buffer.getSample (ch, i)) > bound)
                return false;
    return true;
}

juce::MemoryBlock stateWith (const juce::String& params)
{
    return binaryXml ("<PARAMETERS>" + params + "</PARAMETERS>");
}

// Text framed as the framework frames saved states, byte for byte as given:
// no parse and re-write that would tidy it up.
juce::MemoryBlock framedText (const std::string& text)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.size());
    out.write (text.data(), text.size());
    out.writeByte (0);
    out.flush();
    return block;
}
}

// Saved states from damaged files or other programs: every value must end up
// finite and inside its range, and the processor must keep making sound.
TEST (HostileState, RestoredValuesStayFiniteAndInRange)
{
    const juce::StringArray badValues { "nan", "NaN", "inf", "-inf", "1e30", "-1e30", "1e400", "abc", "", "12dB", "-0" };
    for (const auto* definition : Parameters::hostOrder)
    {
        for (const auto& value : badValues)
        {
            SCOPED_TRACE ((definition->id + juce::String (" = '") + value + "'").toStdString());
            QuorvelSillowAudioProcessor processor;
            const auto before = plain (processor, definition->id);
            const auto block = stateWith ("<PARAM id=\"" + juce::String (definition->id) + "\" value=\"" + value + "\"/>");
            processor.setStateInformation (block.getData(), (int) block.getSize());
            expectParametersInRange (processor);

            // A value that is no number at all leaves the parameter alone.
            if (value == "nan" || value == "NaN" || value == "abc" || value == "" || value == "12dB")
                EXPECT_EQ (plain (processor, definition->id), before);

            prepareSettled (processor, 48000.0, 256, 2);
            auto audio = noise (2, 4096, 5);
            EXPECT_TRUE (allFinite (processInBlocks (processor, audio, 256)));
        }
    }
}

TEST (HostileState, OutOfRangeValuesAreClampedAndValidOnesStillLoad)
{
    QuorvelSillowAudioProcessor processor;
    const auto block = stateWith (R"(<PARAM id="inputGain" value="99"/><PARAM id="outputGain" value="-99"/>)"
                                  R"(<PARAM id="tapeLevel" value="-20"/><PARAM id="tapeType" value="7"/>)"
                                  R"(<PARAM id="mode" value="-3"/><PARAM id="tapeLevel" value="-21"/>)"
                                  R"(<PARAM id="unknown" value="5"/><OTHER id="tapeLevel" value="nan"/>)");
    processor.setStateInformation (block.getData(), (int) block.getSize());
    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::inputGain), Parameters::inputGain.maximum);
    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::outputGain), Parameters::outputGain.minimum);
    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeType), Parameters::tapeType.maximum);
    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::mode), Parameters::mode.minimum);
    const auto tapeLevel = plain (processor, ParameterIds::tapeLevel);
    EXPECT_TRUE (tapeLevel == -20.0f || tapeLevel == -21.0f) << tapeLevel;
}

// The framework's XML reader overreads on a multi-byte UTF-8 sequence cut off
// by the end of the text (found by fuzzing); such blocks are ignored whole.
TEST (HostileState, MalformedUtf8TextIsIgnored)
{
    // The marker '#' sits inside an attribute no parameter reads, so only the
    // byte written over it decides whether the document loads.
    struct Case { const char* label; std::vector<juce::uint8> bytes; bool loads; };
    const Case cases[] {
        { "multi-byte sequence broken off", { 0xe8, 'x' }, false },
        { "stray continuation byte", { 0xbd }, false },
        { "byte that starts no sequence", { 0xff }, false },
        { "well-formed two- and three-byte characters", { 0xc3, 0xa9, 0xe2, 0x82, 0xac }, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto text = juce::String (R"(<PARAMETERS><PARAM note="#" id="tapeLevel" value="-20"/></PARAMETERS>)").toStdString();
        const auto marker = text.find ('#');
        text.replace (marker, 1, std::string (c.bytes.begin(), c.bytes.end()));
        const auto block = framedText (text);

        QuorvelSillowAudioProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeLevel), c.loads ? -20.0f : -12.0f);
    }

    // Cut off by the end of the text itself: what made the reader overrun.
    QuorvelSillowAudioProcessor processor;
    const juce::uint8 cutOff[] { 0x56, 0x43, 0x32, 0x21, 3, 0, 0, 0, '<', 'A', 0xe8, 0 };
    processor.setStateInformation (cutOff, (int) sizeof (cutOff));
    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeLevel), -12.0f);
}

// The framework's XML reader loops for ever on a processing instruction
// followed by text inside an element (found by fuzzing): a host restoring
// such a state would hang. Only the declaration the framework writes passes.
TEST (HostileState, ProcessingInstructionsBesidesTheDeclarationAreIgnored)
{
    struct Case { const char* label; const char* text; bool loads; };
    const Case cases[] {
        { "the framework's declaration", R"(<?xml version="1.0" encoding="UTF-8"?> <PARAMETERS><PARAM id="tapeLevel" value="-20"/></PARAMETERS>)", true },
        { "an instruction followed by text", R"(<PARAMETERS><PARAM id="tapeLevel" value="-20"/><?x?>text</PARAMETERS>)", false },
        { "an instruction never closed", R"(<PARAMETERS><PARAM id="tapeLevel" value="-20"/><?x</PARAMETERS>)", false },
        { "a declaration never closed", R"(<?xml version="1.0" <PARAMETERS><PARAM id="tapeLevel" value="-20"/></PARAMETERS>)", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto block = framedText (c.text);
        QuorvelSillowAudioProcessor processor;
        processor.setStateInformation (block.getData(), (int) block.getSize());
        EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeLevel), c.loads ? -20.0f : -12.0f);
    }
}

// What was dropped or missing must not leave holes in the next saved state:
// a state saved after such a restore loads the same values anywhere.
TEST (HostileState, NextSaveIsCompleteAfterDroppedOrMissingValues)
{
    QuorvelSillowAudioProcessor processor;
    setPlainValue (processor, ParameterIds::inputGain, 4.0f);
    const auto block = stateWith (R"(<PARAM id="inputGain" value="nan"/><PARAM id="outputGain" value="-5"/>)");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    const auto saved = saveState (processor);
    QuorvelSillowAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());
    for (const auto* definition : Parameters::hostOrder)
        EXPECT_FLOAT_EQ (plain (fresh, definition->id), plain (processor, definition->id)) << definition->id;
    EXPECT_FLOAT_EQ (plain (fresh, ParameterIds::inputGain), 4.0f);
    EXPECT_FLOAT_EQ (plain (fresh, ParameterIds::outputGain), -5.0f);
}

// Broken samples in the input: nothing may crash, the meter must not stick,
// and the output must recover within the response's length plus a block.
TEST (HostileAudio, BadSamplesNeitherStickTheMeterNorTheOutput)
{
    struct Case { const char* label; float value; int channel; };
    const Case cases[] {
        { "NaN left", std::numeric_limits<float>::quiet_NaN(), 0 },
        { "NaN right", std::numeric_limits<float>::quiet_NaN(), 1 },
        { "+Inf left", std::numeric_limits<float>::infinity(), 0 },
        { "-Inf right", -std::numeric_limits<float>::infinity(), 1 },
        { "huge", 3.0e38f, 0 },
        { "denormal", 1.0e-42f, 1 },
    };
    constexpr double rate = 48000.0;
    constexpr int blockSize = 480;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        QuorvelSillowAudioProcessor processor;
        prepareSettled (processor, rate, blockSize, 2);

        auto bad = noise (2, blockSize, 1, 0.1f);
        bad.setSample (c.channel, 100, c.value);
        auto after = noise (2, (int) rate + 2 * blockSize, 2, 0.1f);
        juce::MidiBuffer midi;
        {
            ScopedAllocationCount count;
            processor.processBlock (bad, midi);
            if (! std::isfinite (c.value))
            {
                EXPECT_EQ (processor.inputPeakDb.load(), 24.0f) << "a broken sample reads as the meter's ceiling";
                EXPECT_TRUE (processor.isInputOver());
            }
            forEachBlock (after, blockSize, [&] (juce::AudioBuffer<float>& block) { processor.processBlock (block, midi); });
            EXPECT_EQ (count.allocations(), 0u) << "allocations on the audio thread";
        }
        const juce::AudioBuffer<float> tail (const_cast<float* const*> (after.getArrayOfReadPointers()), 2,
                                             (int) rate + blockSize, blockSize);
        EXPECT_TRUE (allFinite (tail)) << "output after 1 s plus a block";

        const auto peak = processor.inputPeakDb.load();
        EXPECT_TRUE (std::isfinite (peak));
        runSilence (processor, 2, blockSize, 200);
        EXPECT_FALSE (processor.hasInputSignal()) << "the meter falls back once the input is silent";
        EXPECT_FALSE (processor.isInputOver());
    }
}

// What careless or unusual hosts do. Output must stay finite and bounded.
TEST (HostAbuse, SampleRatesBlockSizesAndLayouts)
{
    for (double rate : { 8000.0, 22050.0, 44100.0, 88200.0, 192000.0, 384000.0 })
    {
        for (int channels : { 1, 2 })
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " ch");
            QuorvelSillowAudioProcessor processor;
            prepareSettled (processor, rate, 512, channels);
            EXPECT_TRUE (allFinite (processInBlocks (processor, noise (channels, 4096, 3), 512)));
        }
    }

    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, 48000.0, 64, 2);
    juce::MidiBuffer midi;
    for (int size : { 0, 1, 7, 64, 4096, 20000 })
    {
        SCOPED_TRACE ("block of " + juce::String (size) + " after preparing for 64");
        auto buffer = noise (2, size, size, 0.25f);
        ScopedAllocationCount count;
        processor.processBlock (buffer, midi);
        EXPECT_EQ (count.allocations(), 0u);
        EXPECT_TRUE (allFinite (buffer));
    }

    // An oversized block while the engine crossfades to a new response.
    setPlainValue (processor, ParameterIds::tapeLevel, -3.0f);
    runSilence (processor, 2, 64, 1);
    juce::Thread::sleep (200);
    auto oversized = noise (2, 8192, 6, 0.25f);
    processor.processBlock (oversized, midi);
    EXPECT_TRUE (allFinite (oversized));

    // More channels in the buffer than the buses have.
    auto wide = noise (4, 64, 8, 0.25f);
    ScopedAllocationCount count;
    processor.processBlock (wide, midi);
    EXPECT_EQ (count.allocations(), 0u);
    EXPECT_TRUE (allFinite (wide));
}

TEST (HostAbuse, RepeatedPrepareAndReleaseWithChangingSettings)
{
    QuorvelSillowAudioProcessor processor;
    juce::MidiBuffer midi;
    const std::pair<double, int> settings[] { { 44100.0, 512 }, { 96000.0, 64 }, { 48000.0, 4096 }, { 8000.0, 7 }, { 192000.0, 1024 } };
    for (const auto& [rate, blockSize] : settings)
    {
        processor.prepareToPlay (rate, blockSize);
        auto buffer = noise (2, blockSize, blockSize, 0.25f);
        processor.processBlock (buffer, midi);
        EXPECT_TRUE (allFinite (buffer));
    }
    processor.releaseResources();
    prepareSettled (processor, 48000.0, 256, 2);
    auto buffer = noise (2, 256, 4, 0.25f);
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (allFinite (buffer));
    EXPECT_TRUE (processor.isIrLoaded());
}

// A minute of audio with the response switched in every block: bounded,
// finite, and never an allocation on the audio thread.
TEST (HostAbuse, SwitchingResponsesEveryBlockForAMinute)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    QuorvelSillowAudioProcessor processor;
    prepareSettled (processor, rate, blockSize, 2);
    juce::MidiBuffer midi;
    const auto input = noise (2, blockSize, 12, 0.5f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::size_t allocations = 0;
    float largest = 0.0f;

    const auto numBlocks = (int) (60.0 * rate / blockSize);
    for (int block = 0; block < numBlocks; ++block)
    {
        setPlainValue (processor, ParameterIds::tapeType, (block % 7 == 3) ? 1.0f : 0.0f);
        setPlainValue (processor, ParameterIds::tapeLevel, -36.0f + (float) ((block * 13) % 37));
        buffer.makeCopyOf (input, true);
        {
            ScopedAllocationCount count;
            processor.processBlock (buffer, midi);
            allocations += count.allocations();
        }
        ASSERT_TRUE (allFinite (buffer)) << "block " << block;
        largest = juce::jmax (largest, buffer.getMagnitude (0, 0, blockSize), buffer.getMagnitude (1, 0, blockSize));
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_LT (largest, 100.0f);
}

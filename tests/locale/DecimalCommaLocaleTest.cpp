// Hosts built on GTK or Qt take their locale from the desktop, and much of
// the world writes numbers with a decimal comma there. Saved states and the
// renderer's numbers are always written with a decimal point, so they must
// read back the same whatever locale the process runs in.
//
// The test command compiles de_DE.UTF-8 into the build tree and points
// LOCPATH at it, so the machine's own locales do not matter.

#include "AudioFormatWriting.h"
#include "Renderer.h"
#include "helpers/ProcessorFixtures.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <clocale>

using namespace testhelpers;

namespace
{
struct Setting { const char* id; float value; };

// Values off the integer grid, so a parser that stops at the decimal point
// (or reads it as a comma) gets every one of them wrong.
const Setting settings[] {
    { ParameterIds::inputGain, 6.5f },
    { ParameterIds::outputGain, -3.25f },
    { ParameterIds::tapeType, 1.0f },
    { ParameterIds::mode, 0.0f },
    { ParameterIds::tapeLevel, -20.4f },
};

class DecimalCommaLocale : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (std::setlocale (LC_ALL, "de_DE.UTF-8"), nullptr)
            << "de_DE.UTF-8 is not available; LOCPATH=" << (std::getenv ("LOCPATH") != nullptr ? std::getenv ("LOCPATH") : "(unset)");
        ASSERT_STREQ (std::localeconv()->decimal_point, ",") << "the locale does not use a decimal comma";
    }

    void TearDown() override { std::setlocale (LC_ALL, "C"); }
};

void applySettings (QuorvelSillowAudioProcessor& processor)
{
    for (const auto& s : settings)
        setPlainValue (processor, s.id, s.value);
}
}

TEST_F (DecimalCommaLocale, SavedStatesRestoreEveryValueAndWriteDecimalPoints)
{
    QuorvelSillowAudioProcessor saved;
    applySettings (saved);
    const auto block = saveState (saved);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    ASSERT_NE (xml, nullptr);
    for (auto* param : xml->getChildIterator())
        EXPECT_FALSE (param->getStringAttribute ("value").containsChar (',')) << param->toString();

    // As saved by this build, and as another machine wrote it by hand.
    const auto handWritten = binaryXml (R"(<PARAMETERS><PARAM id="inputGain" value="6.5"/><PARAM id="outputGain" value="-3.25"/>)"
                                        R"(<PARAM id="tapeType" value="1.0"/><PARAM id="mode" value="0.0"/><PARAM id="tapeLevel" value="-20.4"/></PARAMETERS>)");
    for (const auto* source : { &block, &handWritten })
    {
        QuorvelSillowAudioProcessor restored;
        restored.setStateInformation (source->getData(), (int) source->getSize());
        for (const auto& s : settings)
            EXPECT_FLOAT_EQ (plain (restored, s.id), s.value) << s.id;
    }
}

TEST_F (DecimalCommaLocale, RendererReadsItsNumbersAndStateFileAsEverywhere)
{
    const auto parsed = parseRenderCommandLine ({ "--input", "6.5", "--output", "-3.25", "--tape-level", "-20.4", "in.wav", "out.wav" });
    ASSERT_FALSE (parsed.error.has_value()) << parsed.error->message;
    EXPECT_FLOAT_EQ (*parsed.options.inputGainDb, 6.5f);
    EXPECT_FLOAT_EQ (*parsed.options.outputGainDb, -3.25f);
    EXPECT_FLOAT_EQ (*parsed.options.tapeLevelDb, -20.4f);
    EXPECT_TRUE (parseRenderCommandLine ({ "--input", "6,5", "in.wav", "out.wav" }).error.has_value())
        << "a decimal comma is not a number on the command line, in any locale";

    const auto dir = juce::File::createTempFile ("comma-locale");
    ASSERT_TRUE (dir.createDirectory());
    const auto input = dir.getChildFile ("in.wav");
    {
        const auto audio = noise (2, 9600, 7, 0.3f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (input);
        const auto writer = createAudioFormatWriter (wav, stream, 48000.0, 2, 32);
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }
    QuorvelSillowAudioProcessor saved;
    applySettings (saved);
    const auto state = saveState (saved);
    const auto stateFile = dir.getChildFile ("saved.state");
    stateFile.replaceWithData (state.getData(), state.getSize());

    // The same render with the state file, here and in the "C" locale.
    const auto render = [&] (const char* name)
    {
        RenderOptions options;
        options.input = input;
        options.output = dir.getChildFile (name);
        options.stateFile = stateFile;
        options.quiet = true;
        const auto result = renderFile (options);
        EXPECT_FALSE (result.error.has_value()) << result.error->message;
        juce::MemoryBlock bytes;
        options.output.loadFileAsData (bytes);
        return bytes;
    };
    const auto withComma = render ("comma.wav");
    std::setlocale (LC_ALL, "C");
    const auto withPoint = render ("point.wav");
    EXPECT_GT (withComma.getSize(), 9600u * 8u);
    EXPECT_TRUE (withComma == withPoint) << "the state file restored differently under a decimal comma";

    // And the state was really applied: the defaults sound different.
    RenderOptions defaults;
    defaults.input = input;
    defaults.output = dir.getChildFile ("defaults.wav");
    defaults.quiet = true;
    ASSERT_FALSE (renderFile (defaults).error.has_value());
    juce::MemoryBlock defaultBytes;
    defaults.output.loadFileAsData (defaultBytes);
    EXPECT_FALSE (defaultBytes == withPoint);

    dir.deleteRecursively();
}

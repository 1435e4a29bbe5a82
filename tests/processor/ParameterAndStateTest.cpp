/*
 * Pins down what a host can see of the processor: its parameters, identity, buses, programs and
 * editor, and the state blocks it saves and accepts. The layout test compares with a table written
 * out here. The state tests set plain values, pass a block from saveState(), binaryXml() or a
 * fixture file into setStateInformation(), and read the result back with plain(). Complete blocks
 * must restore everything, foreign or damaged ones must leave the values alone, and a partial one
 * must restore what it carries.
 */
#include "helpers/ProcessorFixtures.h"

#include <gtest/gtest.h>

using namespace testhelpers;

namespace
{
// The layout hosts must see, stated here on its own rather than read from
// Parameters.h, so that the test checks the definition instead of repeating
// it. The other tests use the definition (Parameters::hostOrder).
struct ParameterRow
{
    const char* id;
    const char* name;
    // In plain units, not the 0 to 1 that hosts use. For a choice these are indices, so the
    // default of 1 for mode means COMP.
    float minimum, maximum, interval, defaultValue;
    // Empty marks a float parameter; the layout test takes the expected kind from this.
    std::vector<const char*> choices;
};

// The order counts, because entry i is compared with the host's parameter i.
const std::vector<ParameterRow> expectedParameters {
    { "inputGain", "Input", -24.0f, 24.0f, 0.01f, 0.0f, {} },
    { "outputGain", "Output", -24.0f, 24.0f, 0.01f, 0.0f, {} },
    { "tapeType", "Tape", 0.0f, 1.0f, 1.0f, 0.0f, { "PER 528", "SPR 50 LHL" } },
    { "mode", "Mode", 0.0f, 1.0f, 1.0f, 1.0f, { "RAW", "COMP" } },
    { "tapeLevel", "Tape Level", -36.0f, 0.0f, 0.1f, -12.0f, {} },
};
}

TEST (ParameterLayout, HostOrderNamesRangesDefaultsAndChoices)
{
    QuorvelSillowAudioProcessor processor;
    const auto& hosted = processor.getParameters();
    // Stops on a different count, since the loop below indexes both lists together.
    ASSERT_EQ (hosted.size(), (int) expectedParameters.size());

    for (size_t i = 0; i < expectedParameters.size(); ++i)
    {
        const auto& row = expectedParameters[i];
        SCOPED_TRACE (row.id);
        // getParameters() hands out the base type, which has no range; the cast gives access to
        // it.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (hosted[(int) i]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), row.id);
        // 100 is the maximum length, ample for these names, so none comes back shortened.
        EXPECT_EQ (parameter->getName (100), row.name);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getLabel(), "");

        const auto& range = parameter->getNormalisableRange();
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.interval);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        // getDefaultValue() is normalised: tapeLevel gives (-12 + 36) / 36 = 0.667, which
        // convertFrom0to1() turns back into -12. The check after it makes sure a new instance also
        // holds that value.
        EXPECT_FLOAT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), row.defaultValue);
        EXPECT_FLOAT_EQ (plain (processor, row.id), row.defaultValue);

        // A choice with no list in the table fails on the size, and a float that has a list there
        // fails on empty(), so a parameter cannot change kind unnoticed.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            ASSERT_EQ (choice->choices.size(), (int) row.choices.size());
            for (size_t c = 0; c < row.choices.size(); ++c)
                EXPECT_EQ (choice->choices[(int) c], row.choices[c]);
        }
        else
        {
            EXPECT_TRUE (row.choices.empty()) << "expected a choice parameter";
            EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
        }
    }
}

// Nothing is prepared or processed here, so the checks see the effect of construction alone.
TEST (ProcessorShell, NewInstanceStartsSilentAndUnloaded)
{
    QuorvelSillowAudioProcessor processor;
    EXPECT_FLOAT_EQ (processor.inputPeakDb.load(), -100.0f);
    EXPECT_FALSE (processor.irLoaded.load());
    EXPECT_FALSE (processor.hasInputSignal());
    EXPECT_FALSE (processor.isInputOver());
    EXPECT_FALSE (processor.isIrLoaded());
}

TEST (ProcessorShell, IdentityProgramsMidiAndTail)
{
    QuorvelSillowAudioProcessor processor;
    EXPECT_EQ (processor.getName(), "Quorvel Sillow");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);

    // Neither call may have a lasting effect: 3 is beyond the single program, and that program
    // keeps its empty name. The indices -1, 1 and 7 are out of range and must still give an empty
    // name.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    for (int index : { -1, 0, 1, 7 })
        EXPECT_EQ (processor.getProgramName (index), "");
}

TEST (ProcessorShell, DefaultBusesAreStereoInputAndOutput)
{
    QuorvelSillowAudioProcessor processor;
    // Asserted rather than expected, because the buses are dereferenced below and getBus() gives
    // null for one that does not exist.
    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    // Active from the start, so plug-in formats declare required audio ports.
    EXPECT_TRUE (processor.getBus (true, 0)->isEnabledByDefault());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
}

TEST (ProcessorShell, CreatesFixedSizeEditor)
{
    QuorvelSillowAudioProcessor processor;
    // createEditor() hands over ownership. Declared after the processor, the editor is destroyed
    // first, as it must be, because its destructor calls back into the processor.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 320);
    EXPECT_EQ (editor->getHeight(), 620);
    EXPECT_FALSE (editor->isResizable());
}

TEST (ProcessorShell, EntryFunctionMakesTheProcessor)
{
    // The entry function returns a raw base pointer that the caller owns; the cast confirms the
    // concrete type.
    std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
    EXPECT_NE (dynamic_cast<QuorvelSillowAudioProcessor*> (processor.get()), nullptr);
}

TEST (SavedState, RoundTripRestoresEveryParameter)
{
    QuorvelSillowAudioProcessor source;
    // Every value differs from its default, so a restore that does nothing fails for each of them.
    const std::vector<std::pair<const char*, float>> values {
        { ParameterIds::inputGain, -7.25f },
        { ParameterIds::outputGain, 13.5f },
        { ParameterIds::tapeType, 1.0f },
        { ParameterIds::mode, 0.0f },
        { ParameterIds::tapeLevel, -27.3f },
    };
    for (auto [id, value] : values)
        setPlainValue (source, id, value);

    const auto state = saveState (source);
    QuorvelSillowAudioProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());

    // The values pass through the normalised range and through saved text, so a little float
    // rounding is allowed.
    for (auto [id, value] : values)
        EXPECT_NEAR (plain (restored, id), value, 1.0e-4f) << id;
}

// What release 1.0.0 saved (the standalone's state files, the states the
// plug-ins keep in sessions) must keep loading.
TEST (SavedState, AStateSavedByRelease100RestoresItsSettings)
{
    juce::MemoryBlock saved;
    // QS_FIXTURES_DIR is a string literal, joined to the path at compile time. A missing file
    // stops the test here instead of looking like a failed restore.
    ASSERT_TRUE (juce::File (QS_FIXTURES_DIR "/saved-by-1.0.0/plugin-state.bin").loadFileAsData (saved));

    QuorvelSillowAudioProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());

    // Four of these differ from the defaults, so an ignored block fails; mode 1 is also the
    // default.
    const std::vector<std::pair<const char*, float>> expected {
        { ParameterIds::inputGain, -6.0f },
        { ParameterIds::outputGain, 5.5f },
        { ParameterIds::tapeType, 1.0f },
        { ParameterIds::mode, 1.0f },
        { ParameterIds::tapeLevel, -30.0f },
    };
    for (auto [id, value] : expected)
        EXPECT_NEAR (plain (restored, id), value, 1.0e-4f) << id;
}

TEST (SavedState, DocumentIsTheParameterTreeAsXml)
{
    QuorvelSillowAudioProcessor processor;
    setPlainValue (processor, ParameterIds::tapeLevel, -20.0f);
    const auto state = saveState (processor);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PARAMETERS"));

    // Both lists are sorted because the order of the PARAM elements does not matter here; a
    // missing, extra or doubled ID still changes the joined text.
    juce::StringArray ids;
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        ids.add (param->getStringAttribute ("id"));
    juce::StringArray expectedIds;
    for (const auto* definition : Parameters::hostOrder)
        expectedIds.add (definition->id);
    ids.sort (false);
    expectedIds.sort (false);
    EXPECT_EQ (ids.joinIntoString (","), expectedIds.joinIntoString (","));

    auto* tapeLevel = xml->getChildByAttribute ("id", "tapeLevel");
    ASSERT_NE (tapeLevel, nullptr);
    // The document holds plain units: -20, not the normalised (-20 + 36) / 36 = 0.444.
    EXPECT_DOUBLE_EQ (tapeLevel->getDoubleAttribute ("value"), -20.0);
}

// Blocks a host or a damaged file might hand over. None may crash, and none
// may move a parameter away from what it held.
TEST (SavedState, UndecodableOrForeignBlocksChangeNothing)
{
    // The fixed seed gives the same bytes on each run, so a failure can be repeated.
    juce::Random random (1234);
    juce::MemoryBlock randomBytes (4096);
    for (size_t i = 0; i < randomBytes.getSize(); ++i)
        randomBytes[i] = (char) random.nextInt (256);

    // Neither value is a default, so a truncated block that was applied in part would show in the
    // checks below.
    QuorvelSillowAudioProcessor reference;
    setPlainValue (reference, ParameterIds::tapeLevel, -30.0f);
    setPlainValue (reference, ParameterIds::inputGain, 5.0f);
    const auto valid = saveState (reference);
    juce::MemoryBlock truncated (valid.getData(), valid.getSize() / 2);

    // The foreign roots carry tapeLevel -5 against the default of -12, so applying one would show.
    // The last block has the right root but lacks the binary header that getXmlFromBinary() looks
    // for; 13 is its length without the terminating zero.
    const std::vector<std::pair<const char*, juce::MemoryBlock>> cases {
        { "empty", {} },
        { "random bytes", randomBytes },
        { "truncated valid state", truncated },
        { "other root tag", binaryXml (R"(<OTHER><PARAM id="tapeLevel" value="-5"/></OTHER>)") },
        { "root tag in lower case", binaryXml (R"(<parameters><PARAM id="tapeLevel" value="-5"/></parameters>)") },
        { "root tag capitalised", binaryXml (R"(<Parameters><PARAM id="tapeLevel" value="-5"/></Parameters>)") },
        { "plain XML text, not binary", juce::MemoryBlock ("<PARAMETERS/>", 13) },
    };

    for (const auto& [label, block] : cases)
    {
        SCOPED_TRACE (label);
        QuorvelSillowAudioProcessor processor;
        // A value other than the default, set beforehand, tells "left alone" from "reset". The two
        // parameters left at their defaults reveal anything taken from the block.
        setPlainValue (processor, ParameterIds::outputGain, -3.0f);
        processor.setStateInformation (block.getData(), (int) block.getSize());

        EXPECT_FLOAT_EQ (plain (processor, ParameterIds::outputGain), -3.0f);
        EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeLevel), Parameters::tapeLevel.defaultValue);
        EXPECT_FLOAT_EQ (plain (processor, ParameterIds::inputGain), Parameters::inputGain.defaultValue);

        // Saving once more shows whether a foreign tree has replaced the parameter tree, which the
        // values alone might not reveal.
        const auto next = saveState (processor);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (next.getData(), (int) next.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PARAMETERS") << "the next save keeps its own root";
    }
}

TEST (SavedState, PartialTreeRestoresWhatItHoldsAndKeepsRangesForTheRest)
{
    QuorvelSillowAudioProcessor processor;
    const auto block = binaryXml (R"(<PARAMETERS><PARAM id="tapeLevel" value="-20"/></PARAMETERS>)");
    processor.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_FLOAT_EQ (plain (processor, ParameterIds::tapeLevel), -20.0f);
    // The block names tapeLevel alone. For the other parameters the test asks for a value within
    // the range, without fixing which one.
    for (const auto* definition : Parameters::hostOrder)
    {
        const auto value = plain (processor, definition->id);
        EXPECT_GE (value, definition->minimum) << definition->id;
        EXPECT_LE (value, definition->maximum) << definition->id;
    }
}

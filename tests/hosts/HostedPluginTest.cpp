// Loads the built VST3 and LV2 plug-ins through the framework's own hosting
// code (not the plug-ins' wrappers) and checks what a DAW would see. The
// environment variables QS_VST3_BUNDLE, QS_LV2_BUNDLE and QS_RENDER_BINARY
// point it at installed copies instead, as the package check does.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
struct HostedParameter
{
    const char* name;
    float minimum, maximum;
};

// Host order, names and ranges of the five parameters.
const HostedParameter expectedParameters[] {
    { "Input", -24.0f, 24.0f }, { "Output", -24.0f, 24.0f }, { "Tape", 0.0f, 1.0f },
    { "Mode", 0.0f, 1.0f }, { "Tape Level", -36.0f, 0.0f },
};

struct Settings
{
    float inputGain = 0.0f, outputGain = 0.0f, tapeType = 0.0f, mode = 1.0f, tapeLevel = -12.0f;
};

// The installed copy the environment names, or the one in the build tree.
std::string fromEnvironmentOr (const char* variable, const char* builtPath)
{
    const auto* value = std::getenv (variable);
    return value != nullptr && *value != '\0' ? value : builtPath;
}

const std::string renderBinary = fromEnvironmentOr ("QS_RENDER_BINARY", QS_RENDER_BINARY);

juce::String formatName (const juce::String& bundle) { return bundle.endsWith (".vst3") ? "VST3" : "LV2"; }

std::unique_ptr<juce::AudioPluginFormat> makeFormat (const juce::String& bundle)
{
    if (formatName (bundle) == "VST3")
        return std::make_unique<juce::VST3PluginFormat>();
    return std::make_unique<juce::LV2PluginFormat>();
}

juce::AudioBuffer<float> readAudio (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.release(), rate, (unsigned int) audio.getNumChannels(), 32, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

class HostedPlugin : public testing::TestWithParam<std::string>
{
protected:
    void SetUp() override
    {
        bundle = GetParam();
        ASSERT_TRUE (juce::File (bundle).exists()) << bundle;
        format = makeFormat (bundle);
        format->findAllTypesForFile (descriptions, bundle);
        dir = juce::File::createTempFile ("hosted");
        dir.createDirectory();
    }

    void TearDown() override { dir.deleteRecursively(); }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = 48000.0, int blockSize = 512)
    {
        if (descriptions.isEmpty())
            return {};
        juce::String error;
        auto instance = format->createInstanceFromDescription (*descriptions[0], rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, const char* name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    static void apply (juce::AudioPluginInstance& instance, const Settings& s)
    {
        const float plainValues[] { s.inputGain, s.outputGain, s.tapeType, s.mode, s.tapeLevel };
        for (int i = 0; i < 5; ++i)
        {
            const auto& e = expectedParameters[i];
            if (auto* parameter = find (instance, e.name))
                parameter->setValueNotifyingHost ((plainValues[i] - e.minimum) / (e.maximum - e.minimum));
        }
    }

    // Hosted parameter changes and restored states reach the plug-in (and
    // come back to the host) with its next block.
    static void runOneBlock (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> block (2, 512);
        block.clear();
        juce::MidiBuffer midi;
        instance.processBlock (block, midi);
    }

    // A host does not wait for the plug-in's engine; this one gives it the
    // time a real session would (silence while the response is prepared on
    // the plug-in's loader thread) before the signal starts.
    static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize)
    {
        const auto channels = instance.getTotalNumOutputChannels();
        juce::AudioBuffer<float> block (juce::jmax (channels, instance.getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        for (int i = 0; i < 50; ++i)
        {
            block.clear();
            instance.processBlock (block, midi);
            juce::Thread::sleep (10);
        }
        for (int i = 0; i < 40; ++i)
        {
            block.clear();
            instance.processBlock (block, midi);
        }

        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            const auto length = juce::jmin (blockSize, input.getNumSamples() - start);
            block.clear();
            for (int ch = 0; ch < instance.getTotalNumInputChannels(); ++ch)
                block.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), start, length);
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), block.getNumChannels(), length);
            instance.processBlock (view, midi);
            for (int ch = 0; ch < channels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, length);
        }
        return output;
    }

    juce::AudioBuffer<float> renderWithTool (const juce::AudioBuffer<float>& input, double rate, const juce::StringArray& options)
    {
        const auto in = dir.getChildFile ("in.wav"), out = dir.getChildFile ("rendered.wav");
        writeAudio (in, input, rate);
        juce::StringArray command { renderBinary, "--quiet", "--block", "512" };
        command.addArray (options);
        command.add (in.getFullPathName());
        command.add (out.getFullPathName());
        juce::ChildProcess renderer;
        EXPECT_TRUE (renderer.start (command, juce::ChildProcess::wantStdErr));
        const auto messages = renderer.readAllProcessOutput();
        EXPECT_EQ (renderer.getExitCode(), 0u) << messages;
        return readAudio (out);
    }

    juce::String bundle;
    std::unique_ptr<juce::AudioPluginFormat> format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    juce::File dir;
};

double differenceDb (const juce::AudioBuffer<float>& hosted, int hostedChannel, const juce::AudioBuffer<float>& reference, int referenceChannel)
{
    double peak = 0.0, worst = 0.0;
    for (int i = 0; i < reference.getNumSamples(); ++i)
    {
        peak = std::max (peak, (double) std::abs (reference.getSample (referenceChannel, i)));
        worst = std::max (worst, (double) std::abs (hosted.getSample (hostedChannel, i) - reference.getSample (referenceChannel, i)));
    }
    return 20.0 * std::log10 (std::max (worst, 1.0e-12) / peak);
}
}

TEST_P (HostedPlugin, ScanFindsOnePluginWithFiveAutomatableParameters)
{
    ASSERT_EQ (descriptions.size(), 1);
    EXPECT_EQ (descriptions[0]->name, "Quorvel Sillow");
    EXPECT_EQ (descriptions[0]->pluginFormatName, formatName (bundle));
    EXPECT_FALSE (descriptions[0]->isInstrument);

    auto instance = instantiate();
    ASSERT_NE (instance, nullptr);
    // A host reads the default layout to decide how many copies to run on a
    // track: a mono default means two copies on a stereo track.
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2) << "default layout";
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2) << "default layout";

    // Both formats add the host's bypass switch to the plug-in's own five.
    // VST3 keeps the plug-in's order; the LV2 host lists the bypass first
    // and the rest by URI, since LV2 parameters carry no order of their own.
    auto parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), 6);
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (parameters.indexOf (instance->getBypassParameter()), formatName (bundle) == "VST3" ? 5 : 0);
    parameters.removeFirstMatchingValue (instance->getBypassParameter());

    juce::StringArray names, expectedNames;
    for (int i = 0; i < 5; ++i)
    {
        names.add (parameters[i]->getName (100));
        expectedNames.add (expectedParameters[i].name);
        EXPECT_TRUE (parameters[i]->isAutomatable()) << names[i];
    }
    if (formatName (bundle) == "LV2")
    {
        names.sort (false);
        expectedNames.sort (false);
    }
    EXPECT_EQ (names.joinIntoString (", "), expectedNames.joinIntoString (", "));
}

TEST_P (HostedPlugin, StateSavedByOneInstanceRestoresInAnother)
{
    auto first = instantiate();
    auto second = instantiate();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    first->prepareToPlay (48000.0, 512);
    second->prepareToPlay (48000.0, 512);
    apply (*first, { 6.5f, -3.0f, 1.0f, 0.0f, -20.0f });
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*second);

    const float expectedNormalised[] { 30.5f / 48.0f, 21.0f / 48.0f, 1.0f, 0.0f, 16.0f / 36.0f };
    for (int i = 0; i < 5; ++i)
    {
        const auto* name = expectedParameters[i].name;
        auto* restored = find (*second, name);
        ASSERT_NE (restored, nullptr);
        EXPECT_NEAR (restored->getValue(), expectedNormalised[i], 1.0e-4f) << name;
        EXPECT_NEAR (restored->getValue(), find (*first, name)->getValue(), 1.0e-4f) << name;
    }
}

TEST_P (HostedPlugin, ProcessedAudioMatchesTheRenderer)
{
    constexpr double rate = 48000.0;
    juce::Random random (99);
    juce::AudioBuffer<float> signal (2, 24000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));

    const Settings settings { 3.0f, -2.0f, 0.0f, 0.0f, -20.0f };
    const juce::StringArray options { "--tape", "PER528", "--mode", "RAW", "--tape-level", "-20", "--input", "3", "--output", "-2" };

    // Stereo: both formats.
    {
        auto instance = instantiate (rate, 512);
        ASSERT_NE (instance, nullptr);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (instance->setBusesLayout (layout));
        apply (*instance, settings);
        instance->prepareToPlay (rate, 512);
        ASSERT_EQ (instance->getTotalNumOutputChannels(), 2);
        const auto hosted = process (*instance, signal, 512);
        const auto rendered = renderWithTool (signal, rate, options);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto difference = differenceDb (hosted, ch, rendered, ch);
            std::cout << formatName (bundle) << " stereo channel " << ch << ": " << difference << " dB" << std::endl;
            EXPECT_LT (difference, -90.0) << "stereo channel " << ch;
        }
        instance->releaseResources();
    }

    // Mono: a VST3 host can choose a one-channel layout; the LV2 ports are
    // stereo, so a mono source feeds both inputs and the left output is the
    // mono result (the response's first channel).
    {
        juce::AudioBuffer<float> mono (1, signal.getNumSamples());
        mono.copyFrom (0, 0, signal, 0, 0, signal.getNumSamples());
        auto instance = instantiate (rate, 512);
        ASSERT_NE (instance, nullptr);
        if (formatName (bundle) == "VST3")
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::mono());
            layout.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (instance->setBusesLayout (layout));
        }
        apply (*instance, settings);
        instance->prepareToPlay (rate, 512);
        const auto hosted = process (*instance, mono, 512);
        const auto rendered = renderWithTool (mono, rate, options);
        const auto difference = differenceDb (hosted, 0, rendered, 0);
        std::cout << formatName (bundle) << " mono: " << difference << " dB" << std::endl;
        EXPECT_LT (difference, -90.0) << "mono";
        instance->releaseResources();
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin,
                          testing::Values (fromEnvironmentOr ("QS_VST3_BUNDLE", QS_VST3_BUNDLE),
                                           fromEnvironmentOr ("QS_LV2_BUNDLE", QS_LV2_BUNDLE)),
                          [] (const auto& info) { return formatName (info.param).toStdString(); });

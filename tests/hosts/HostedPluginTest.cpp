// Loads the built VST3 and LV2 plug-ins through the framework's own hosting
// code (not the plug-ins' wrappers) and checks what a DAW would see. The
// environment variables QS_VST3_BUNDLE, QS_LV2_BUNDLE and QS_RENDER_BINARY
// point it at installed copies instead, as the package check does;
// QS_PARAMETER_TABLE at another parameter table than the build's.

#include "AudioFormatWriting.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The installed copy the environment names, or the one in the build tree.
std::string fromEnvironmentOr (const char* variable, const char* builtPath)
{
    const auto* value = std::getenv (variable);
    return value != nullptr && *value != '\0' ? value : builtPath;
}

const std::string renderBinary = fromEnvironmentOr ("QS_RENDER_BINARY", QS_RENDER_BINARY);

struct TableParameter
{
    juce::String id, name;
    float minimum, maximum, defaultValue;

    // The 0..1 value both formats' hosted parameters take.
    float normalised (float plain) const { return (plain - minimum) / (maximum - minimum); }
};

// The plug-in's parameters in host order, from the table the build writes
// out of source/processor/Parameters.h: this host shares no code with the
// plug-in, yet what it expects has one definition. Empty when the table
// cannot be read, which the tests report.
const std::vector<TableParameter>& parameterTable()
{
    static const auto table = []
    {
        std::vector<TableParameter> rows;
        const auto json = juce::JSON::parse (juce::File (fromEnvironmentOr ("QS_PARAMETER_TABLE", QS_PARAMETER_TABLE)));
        if (const auto* parameters = json["parameters"].getArray())
            for (const auto& row : *parameters)
                rows.push_back ({ row["id"].toString(), row["name"].toString(), (float) row["minimum"],
                                  (float) row["maximum"], (float) row["default"] });
        return rows;
    }();
    return table;
}

const TableParameter& tableParameter (const juce::String& id)
{
    for (const auto& p : parameterTable())
        if (p.id == id)
            return p;
    throw std::runtime_error ("no parameter " + id.toStdString() + " in the parameter table");
}

// Plain values by parameter id; the parameters not named stay at their defaults.
using Settings = std::map<juce::String, float>;

float plainValue (const Settings& settings, const TableParameter& p)
{
    const auto setting = settings.find (p.id);
    return setting != settings.end() ? setting->second : p.defaultValue;
}

// Busy threads on every core while it lives, so the plug-in's own threads
// get no spare time, as on a loaded machine.
class BusyCores
{
public:
    BusyCores()
    {
        for (unsigned i = 0; i < std::max (1u, std::thread::hardware_concurrency()); ++i)
            threads.emplace_back ([this] { while (! stop.load (std::memory_order_relaxed)) {} });
    }

    ~BusyCores()
    {
        stop = true;
        for (auto& thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::vector<std::thread> threads;
};

juce::AudioBuffer<float> noiseSignal (double seconds, double rate, juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> signal (2, (int) (seconds * rate));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < signal.getNumSamples(); ++i)
            signal.setSample (ch, i, 0.3f * (2.0f * random.nextFloat() - 1.0f));
    return signal;
}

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
    std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
    juce::WavAudioFormat wav;
    const auto writer = createAudioFormatWriter (wav, stream, rate, audio.getNumChannels(), 32);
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

    static bool setLayout (juce::AudioPluginInstance& instance, const juce::AudioChannelSet& channels)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (channels);
        layout.outputBuses.add (channels);
        return instance.setBusesLayout (layout);
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiateStereo (double rate, int blockSize)
    {
        auto instance = instantiate (rate, blockSize);
        if (instance == nullptr)
            return {};
        EXPECT_TRUE (setLayout (*instance, juce::AudioChannelSet::stereo()));
        return instance;
    }

    std::unique_ptr<juce::AudioPluginInstance> instantiate (double rate = 48000.0, int blockSize = 512)
    {
        if (descriptions.isEmpty())
            return {};
        juce::String error;
        auto instance = format->createInstanceFromDescription (*descriptions[0], rate, blockSize, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    static juce::AudioProcessorParameter* find (juce::AudioPluginInstance& instance, const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    static void apply (juce::AudioPluginInstance& instance, const Settings& settings)
    {
        for (const auto& p : parameterTable())
            if (auto* parameter = find (instance, p.name))
                parameter->setValueNotifyingHost (p.normalised (plainValue (settings, p)));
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

    // Runs the input through as fast as it goes, from its first sample, as
    // an editor applying an effect or a DAW's export does. `onBlock` sees
    // each block's start before the block runs, for automation.
    template <typename OnBlock>
    static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize, OnBlock&& onBlock)
    {
        const auto channels = instance.getTotalNumOutputChannels();
        juce::AudioBuffer<float> block (juce::jmax (channels, instance.getTotalNumInputChannels()), blockSize);
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> output (channels, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += blockSize)
        {
            onBlock (start);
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

    static juce::AudioBuffer<float> process (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input, int blockSize)
    {
        return process (instance, input, blockSize, [] (int) {});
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

// From sample `from` up to sample `to` (the end when negative), relative to
// the reference's peak there.
double differenceDb (const juce::AudioBuffer<float>& hosted, int hostedChannel, const juce::AudioBuffer<float>& reference, int referenceChannel,
                     int from = 0, int to = -1)
{
    double peak = 0.0, worst = 0.0;
    for (int i = from; i < (to < 0 ? reference.getNumSamples() : to); ++i)
    {
        peak = std::max (peak, (double) std::abs (reference.getSample (referenceChannel, i)));
        worst = std::max (worst, (double) std::abs (hosted.getSample (hostedChannel, i) - reference.getSample (referenceChannel, i)));
    }
    return 20.0 * std::log10 (std::max (worst, 1.0e-12) / peak);
}
}

TEST_P (HostedPlugin, ScanFindsOnePluginWithItsAutomatableParameters)
{
    const auto& table = parameterTable();
    ASSERT_FALSE (table.empty()) << "no parameter table at " << fromEnvironmentOr ("QS_PARAMETER_TABLE", QS_PARAMETER_TABLE);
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

    // Both formats add the host's bypass switch to the plug-in's own, which
    // keep the plug-in's order. The LV2 host lists the bypass first: it is
    // the plug-in's "enabled" port, which comes before the parameters'.
    auto parameters = instance->getParameters();
    ASSERT_EQ (parameters.size(), (int) table.size() + 1);
    ASSERT_NE (instance->getBypassParameter(), nullptr);
    EXPECT_EQ (parameters.indexOf (instance->getBypassParameter()), formatName (bundle) == "VST3" ? (int) table.size() : 0);
    parameters.removeFirstMatchingValue (instance->getBypassParameter());

    juce::StringArray names, expectedNames;
    for (size_t i = 0; i < table.size(); ++i)
    {
        names.add (parameters[(int) i]->getName (100));
        expectedNames.add (table[i].name);
        EXPECT_TRUE (parameters[(int) i]->isAutomatable()) << names[(int) i];
    }
    EXPECT_EQ (names.joinIntoString (", "), expectedNames.joinIntoString (", "));
}

// A host learns from the plug-in whether it may resize the editor (VST3's
// canResize, LV2's ui:noUserResize); the panel has one size, so neither
// format may invite it.
TEST_P (HostedPlugin, EditorTellsTheHostItsSizeIsFixed)
{
    auto instance = instantiateStereo (48000.0, 512);
    ASSERT_NE (instance, nullptr);
    ASSERT_TRUE (instance->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_FALSE (editor->isResizable());
    EXPECT_EQ (editor->getWidth(), 320);
    EXPECT_EQ (editor->getHeight(), 620);
}

TEST_P (HostedPlugin, StateSavedByOneInstanceRestoresInAnother)
{
    auto first = instantiate();
    auto second = instantiate();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    first->prepareToPlay (48000.0, 512);
    second->prepareToPlay (48000.0, 512);
    const Settings settings { { "inputGain", 6.5f }, { "outputGain", -3.0f }, { "tapeType", 1.0f }, { "mode", 0.0f }, { "tapeLevel", -20.0f } };
    apply (*first, settings);
    runOneBlock (*first);

    juce::MemoryBlock state;
    first->getStateInformation (state);
    ASSERT_GT (state.getSize(), 0u);
    second->setStateInformation (state.getData(), (int) state.getSize());
    runOneBlock (*second);

    ASSERT_FALSE (parameterTable().empty());
    for (const auto& p : parameterTable())
    {
        auto* restored = find (*second, p.name);
        ASSERT_NE (restored, nullptr);
        EXPECT_NEAR (restored->getValue(), p.normalised (plainValue (settings, p)), 1.0e-4f) << p.name;
        EXPECT_NEAR (restored->getValue(), find (*first, p.name)->getValue(), 1.0e-4f) << p.name;
    }
}

TEST_P (HostedPlugin, ProcessedAudioMatchesTheRenderer)
{
    constexpr double rate = 48000.0;
    const auto signal = noiseSignal (0.5, rate, 99);

    const Settings settings { { "inputGain", 3.0f }, { "outputGain", -2.0f }, { "tapeType", 0.0f }, { "mode", 0.0f }, { "tapeLevel", -20.0f } };
    const juce::StringArray options { "--tape", "PER528", "--mode", "RAW", "--tape-level", "-20", "--input", "3", "--output", "-2" };
    // The settings reach the plug-in with its first block, as a host sends
    // them; rendering offline, it crossfades to their response over 0.05 s.
    // They are set after prepareToPlay: the framework's LV2 host makes a new
    // instance there and sets its parameters from the ports it had, which
    // take a parameter's new value only in its next block.
    const auto rightFrom = (int) (0.06 * rate);
    // The input through the instance, offline, and through the renderer.
    const auto hostedAndRendered = [&] (juce::AudioPluginInstance& instance, const juce::AudioBuffer<float>& input)
    {
        instance.setNonRealtime (true);
        instance.prepareToPlay (rate, 512);
        apply (instance, settings);
        auto hosted = process (instance, input, 512);
        instance.releaseResources();
        return std::make_pair (std::move (hosted), renderWithTool (input, rate, options));
    };

    // Stereo: both formats.
    {
        auto instance = instantiate (rate, 512);
        ASSERT_NE (instance, nullptr);
        ASSERT_TRUE (setLayout (*instance, juce::AudioChannelSet::stereo()));
        const auto [hosted, rendered] = hostedAndRendered (*instance, signal);
        ASSERT_EQ (hosted.getNumChannels(), 2);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto difference = differenceDb (hosted, ch, rendered, ch, rightFrom);
            std::cout << formatName (bundle) << " stereo channel " << ch << ": " << difference << " dB" << std::endl;
            EXPECT_LT (difference, -100.0) << "stereo channel " << ch;
        }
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
            ASSERT_TRUE (setLayout (*instance, juce::AudioChannelSet::mono()));
        const auto [hosted, rendered] = hostedAndRendered (*instance, mono);
        const auto difference = differenceDb (hosted, 0, rendered, 0, rightFrom);
        std::cout << formatName (bundle) << " mono: " << difference << " dB" << std::endl;
        EXPECT_LT (difference, -100.0) << "mono";
    }
}

// A host that runs blocks as fast as they go from the first sample of the
// signal, with the offline flag (VST3 kOffline, LV2 freeWheeling) and
// without, on an idle machine and with every core busy: right means within
// -100 dB of the renderer.
TEST_P (HostedPlugin, RightFromTheStartHoweverFastTheHostRuns)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    const auto signal = noiseSignal (1.0, rate, 7);

    struct Case
    {
        const char* label;
        bool offline;
        std::optional<Settings> setInTheFirstBlock;
        juce::StringArray rendererOptions;
        double rightFromSeconds;
    };
    const Case cases[] {
        // COMP starts the 0.15 s compensation ramp at every activation.
        { "defaults", false, std::nullopt, {}, 0.15 },
        { "defaults, offline", true, std::nullopt, {}, 0.15 },
        // The engine crossfades to a new response over 0.05 s.
        { "SPR 50 LHL and RAW set in the first block, offline", true, Settings { { "tapeType", 1.0f }, { "mode", 0.0f } },
          { "--tape", "SPR50", "--mode", "RAW" }, 0.06 },
    };
    for (const auto busy : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << c.label << (busy ? ", every core busy" : ""));
            std::optional<BusyCores> load;
            if (busy)
                load.emplace();
            auto instance = instantiateStereo (rate, blockSize);
            ASSERT_NE (instance, nullptr);
            instance->setNonRealtime (c.offline);
            instance->prepareToPlay (rate, blockSize);
            if (c.setInTheFirstBlock)
                apply (*instance, *c.setInTheFirstBlock);
            const auto hosted = process (*instance, signal, blockSize);
            const auto rendered = renderWithTool (signal, rate, c.rendererOptions);
            for (int ch = 0; ch < 2; ++ch)
            {
                const auto difference = differenceDb (hosted, ch, rendered, ch, (int) (c.rightFromSeconds * rate));
                std::cout << formatName (bundle) << ", " << c.label << (busy ? ", every core busy" : "") << ", channel " << ch << ": "
                          << difference << " dB" << std::endl;
                EXPECT_LT (difference, -100.0) << "channel " << ch;
            }
            instance->releaseResources();
        }
    }
}

// Tape level automated from -12 to -5 dB at 2.5 s of an offline render: the
// old setting holds up to the block of the step, the new one is right once
// the 0.05 s crossfade and the one-second response have passed that block,
// and two renders are the same to the bit, the second with every core busy.
TEST_P (HostedPlugin, OfflineAutomationLandsOnTimeTheSameInEveryRender)
{
    constexpr double rate = 48000.0, stepSeconds = 2.5;
    constexpr int blockSize = 512;
    const auto signal = noiseSignal (4.6, rate, 11);
    const auto step = (int) (stepSeconds * rate);

    const auto render = [&] (bool busy)
    {
        std::optional<BusyCores> load;
        if (busy)
            load.emplace();
        auto instance = instantiateStereo (rate, blockSize);
        if (instance == nullptr)
            return juce::AudioBuffer<float> {};
        instance->setNonRealtime (true);
        instance->prepareToPlay (rate, blockSize);
        const auto& level = tableParameter ("tapeLevel");
        auto* tapeLevel = find (*instance, level.name);
        return process (*instance, signal, blockSize, [&] (int start)
        {
            // A host hands a block's changes to the plug-in with that block.
            if (start <= step && step < start + blockSize)
                tapeLevel->setValueNotifyingHost (level.normalised (-5.0f));
        });
    };
    const auto first = render (false), second = render (true);
    ASSERT_EQ (first.getNumSamples(), signal.getNumSamples());

    const auto before = renderWithTool (signal, rate, {});
    const auto after = renderWithTool (signal, rate, { "--tape-level", "-5" });
    const auto beforeEnd = step - blockSize, afterStart = (int) ((stepSeconds + 0.05 + 1.0) * rate) + blockSize;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto differenceBefore = differenceDb (first, ch, before, ch, (int) (0.15 * rate), beforeEnd);
        const auto differenceAfter = differenceDb (first, ch, after, ch, afterStart);
        std::cout << formatName (bundle) << " channel " << ch << ": before the step " << differenceBefore
                  << " dB, after it " << differenceAfter << " dB" << std::endl;
        EXPECT_LT (differenceBefore, -100.0) << "channel " << ch << " before the step";
        EXPECT_LT (differenceAfter, -100.0) << "channel " << ch << " after the step";
        EXPECT_EQ (std::memcmp (first.getReadPointer (ch), second.getReadPointer (ch), sizeof (float) * (size_t) first.getNumSamples()), 0)
            << "channel " << ch << " differs between two renders";
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedPlugin,
                          testing::Values (fromEnvironmentOr ("QS_VST3_BUNDLE", QS_VST3_BUNDLE),
                                           fromEnvironmentOr ("QS_LV2_BUNDLE", QS_LV2_BUNDLE)),
                          [] (const auto& info) { return formatName (info.param).toStdString(); });

// A host announces a maximum block and then runs what it likes: Audacity
// announces 1,048,576 samples and runs 8192, Ardour splits its cycle at
// automation points, some hosts send more than they announced. The sound
// must be the same convolution whatever the shape, and what an instance
// holds must not grow with the promise. An instance that processes nothing
// must not keep waking up either: sessions hold dozens of them.

#include "helpers/HeapCounters.h"
#include "helpers/ProcessorFixtures.h"

#include "responses/ResponseImage.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

using namespace testhelpers;

namespace
{
// Runs the signal through in consecutive calls, the i-th of callLength (i)
// samples (the last one shorter where the signal ends).
template <typename CallLength>
juce::AudioBuffer<float> processInCalls (QuorvelSillowAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                         CallLength callLength)
{
    juce::AudioBuffer<float> output (input);
    juce::MidiBuffer midi;
    size_t call = 0;
    for (int start = 0; start < output.getNumSamples();)
    {
        const auto length = juce::jmin (callLength (call++), output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
        processor.processBlock (block, midi);
        start += length;
    }
    return output;
}

// Calls whose sizes repeat the given pattern.
juce::AudioBuffer<float> processInPattern (QuorvelSillowAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                           const std::vector<int>& pattern)
{
    return processInCalls (processor, input, [&] (size_t call) { return pattern[call % pattern.size()]; });
}

// One call of firstCall samples, then calls of blockSize: how a host's cycles
// fall on a sound that starts inside one of them.
juce::AudioBuffer<float> processWithFirstCall (QuorvelSillowAudioProcessor& processor, const juce::AudioBuffer<float>& input,
                                               int firstCall, int blockSize)
{
    return processInCalls (processor, input, [=] (size_t call) { return call == 0 ? firstCall : blockSize; });
}

void prepareFor (QuorvelSillowAudioProcessor& processor, double rate, int announced)
{
    setChannels (processor, 2);
    processor.setRateAndBufferSizeDetails (rate, announced);
    processor.prepareToPlay (rate, announced);
}

// The convolution of each channel with the response image, in double
// precision, skipping the input's zeros.
std::vector<std::vector<double>> directConvolution (const juce::AudioBuffer<float>& input, const char* image)
{
    std::vector<std::vector<double>> result;
    const auto total = input.getNumSamples();
    for (int ch = 0; ch < input.getNumChannels(); ++ch)
    {
        const auto h = responseimage::channelSamples (image, ch);
        const auto* x = input.getReadPointer (ch);
        std::vector<double> y ((size_t) total, 0.0);
        for (int k = 0; k < total; ++k)
            if (std::abs (x[k]) > 0.0f)
                for (int n = k; n < juce::jmin (total, k + (int) h.size()); ++n)
                    y[(size_t) n] += (double) x[k] * (double) h[(size_t) (n - k)];
        result.push_back (std::move (y));
    }
    return result;
}

// The output's largest error against the reference, in dB of the
// reference's peak, for each channel.
void expectTheConvolution (const juce::AudioBuffer<float>& output, const std::vector<std::vector<double>>& reference)
{
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
    {
        double peak = 0.0, worstError = 0.0;
        for (int n = 0; n < output.getNumSamples(); ++n)
        {
            peak = std::max (peak, std::abs (reference[(size_t) ch][(size_t) n]));
            worstError = std::max (worstError, std::abs (output.getSample (ch, n) - reference[(size_t) ch][(size_t) n]));
        }
        ASSERT_GT (peak, 0.01);
        EXPECT_LT (juce::Decibels::gainToDecibels (worstError / peak, -200.0), -120.0) << "channel " << ch;
    }
}

// Context switches so far of each thread of this process, by thread id.
std::map<std::string, long> contextSwitchesByThread()
{
    std::map<std::string, long> result;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream status (task.getChildFile ("status").getFullPathName().toStdString());
        long total = 0;
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("voluntary_ctxt_switches:", 0) == 0 || line.rfind ("nonvoluntary_ctxt_switches:", 0) == 0)
                total += std::stol (line.substr (line.find (':') + 1));
        result[task.getFileName().toStdString()] = total;
    }
    return result;
}

juce::String threadName (const std::string& tid)
{
    return juce::File ("/proc/self/task/" + juce::String (tid) + "/comm").loadFileAsString().trim();
}
}

// At the files' own rate the output must equal the direct convolution in
// double precision, for every way of announcing and running blocks. The
// signal is long enough to pass through the response's later partitions.
TEST (HostBlockShapes, OutputIsTheConvolutionWhateverTheHostAnnounces)
{
    struct Case { const char* label; int announced; std::vector<int> runs; };
    const Case cases[] {
        { "announced 64, run 64", 64, { 64 } },
        { "announced 256, run 256", 256, { 256 } },
        { "announced 65536, run 256", 65536, { 256 } },
        { "announced 1048576, run 8192", 1048576, { 8192 } },
        { "cycles split at automation points", 512, { 512, 37, 475, 1, 511, 512 } },
        { "more than announced", 128, { 1000 } },
        { "longer than the engine takes at once", 20000, { 20000 } },
    };
    constexpr double rate = 96000.0;
    constexpr int burst = 2048, total = 40000;
    const auto image = BinaryData::per528_04_m10p56dB_take05_1000ms_wav;

    auto input = noise (2, total, 5);
    for (int ch = 0; ch < 2; ++ch)
        input.clear (ch, burst, total - burst);

    const auto reference = directConvolution (input, image);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        QuorvelSillowAudioProcessor processor;
        setPlainValue (processor, ParameterIds::mode, 0.0f);
        prepareFor (processor, rate, c.announced);
        expectTheConvolution (processInPattern (processor, input, c.runs), reference);
    }
}

// An offline render's pre-roll is silence whose length the host may vary
// from one render to the next. After silence longer than the response the
// output must follow the sound alone, to the bit, wherever in a host's cycle
// it starts; a shorter pause must leave the earlier sound's tail ringing.
TEST (HostBlockShapes, SoundAfterLongSilenceComesOutTheSameWhateverCameBefore)
{
    constexpr double rate = 96000.0;   // the files' own, so the reference holds
    constexpr int cycle = 1024;
    const auto sound = noise (2, 20000, 9);

    for (const int preRoll : { 110592, 120000, 131088 })
    {
        SCOPED_TRACE ("pre-roll " + juce::String (preRoll));
        juce::AudioBuffer<float> stream (2, preRoll + sound.getNumSamples());
        stream.clear();
        for (int ch = 0; ch < 2; ++ch)
            stream.copyFrom (ch, preRoll, sound, ch, 0, sound.getNumSamples());

        // RAW: no compensation ramp after preparing, which would tell the
        // fresh instance apart.
        QuorvelSillowAudioProcessor afterPreRoll;
        setPlainValue (afterPreRoll, ParameterIds::mode, 0.0f);
        prepareFor (afterPreRoll, rate, cycle);
        const auto rendered = processInPattern (afterPreRoll, stream, { cycle });

        // The same cycles, over the sound alone, from a fresh instance.
        QuorvelSillowAudioProcessor fresh;
        setPlainValue (fresh, ParameterIds::mode, 0.0f);
        prepareFor (fresh, rate, cycle);
        const auto expected = processWithFirstCall (fresh, sound, cycle - preRoll % cycle, cycle);

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (juce::FloatVectorOperations::findMaximum (rendered.getReadPointer (ch), preRoll), 0.0f) << "channel " << ch;
            EXPECT_EQ (std::memcmp (rendered.getReadPointer (ch, preRoll), expected.getReadPointer (ch), sizeof (float) * (size_t) sound.getNumSamples()), 0)
                << "channel " << ch << " differs from a render of the sound alone";
        }
    }

    const auto image = BinaryData::per528_04_m10p56dB_take05_1000ms_wav;
    constexpr int burst = 2048;
    for (const int pause : { 30000, 120000 })
    {
        SCOPED_TRACE ("pause " + juce::String (pause));
        const auto second = burst + pause;
        auto input = noise (2, second + burst + 100000, 11);
        for (int ch = 0; ch < 2; ++ch)
        {
            input.clear (ch, burst, pause);
            input.clear (ch, second + burst, input.getNumSamples() - second - burst);
        }

        QuorvelSillowAudioProcessor processor;
        setPlainValue (processor, ParameterIds::mode, 0.0f);
        prepareFor (processor, rate, cycle);
        expectTheConvolution (processInPattern (processor, input, { cycle }), directConvolution (input, image));
    }
}

// What preparing for a block size takes from the heap must not follow the
// maximum: a host's promise of a million samples is not a million samples'
// work to plan for.
TEST (HostBlockShapes, MemoryDoesNotGrowWithTheAnnouncedMaximum)
{
    const auto heldAfterPreparing = [] (int announced)
    {
        const auto before = liveHeapBytes();
        auto processor = std::make_unique<QuorvelSillowAudioProcessor>();
        prepareFor (*processor, 48000.0, announced);
        runSilence (*processor, 2, juce::jmin (announced, 8192), 4);
        return liveHeapBytes() - before;
    };

    const auto atSmallBlocks = heldAfterPreparing (512);
    ASSERT_GT (atSmallBlocks, 0);
    for (int announced : { 8192, 65536, 1048576 })
    {
        SCOPED_TRACE ("announced " + juce::String (announced));
        EXPECT_LT ((double) heldAfterPreparing (announced), 1.2 * (double) atSmallBlocks)
            << "bytes after preparing for 512: " << atSmallBlocks;
    }
}

// Once prepared, nothing the processor started should wake while no audio
// runs.
TEST (HostBlockShapes, NothingWakesWhileNoAudioRuns)
{
    // The framework's timer thread serves every timer in the process, not
    // only the parameters' own: an instance made first starts it.
    QuorvelSillowAudioProcessor first;

    const auto threadsBefore = contextSwitchesByThread();
    QuorvelSillowAudioProcessor processor;
    prepareFor (processor, 48000.0, 512);
    runSilence (processor, 2, 512, 4);

    std::vector<std::string> started;
    for (const auto& [tid, switches] : contextSwitchesByThread())
        if (threadsBefore.count (tid) == 0)
            started.push_back (tid);
    ASSERT_FALSE (started.empty()) << "the engine's loader thread was not found";

    const auto atRest = contextSwitchesByThread();
    juce::Thread::sleep (500);
    const auto later = contextSwitchesByThread();
    for (const auto& tid : started)
        EXPECT_LE (later.at (tid) - atRest.at (tid), 2) << "thread " << threadName (tid) << " woke while idle";
}

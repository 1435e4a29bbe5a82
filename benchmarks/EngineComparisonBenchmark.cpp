// The processor against the bare framework engine and against zita-convolver
// (the convolver Linux audio users know), on the same input and the same
// taps, in one process. Run: scripts/benchmark

#include "fft/FourierTransform.h"
#include "helpers/ProcessorFixtures.h"

#include <BinaryData.h>

#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>
#include <time.h>

#include <cstring>
#include <string>
#include <thread>

namespace
{
constexpr int numChannels = 2;
constexpr int batchBlocks = 32;

void reportCoreShare (benchmark::State& state, int blockSize, double rate)
{
    state.counters["core_%"] = benchmark::Counter ((blockSize / rate) / 100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void convolveInPlace (juce::dsp::Convolution& engine, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    engine.process (juce::dsp::ProcessContextReplacing<float> (block));
}

// The default response (PER 528 at -12 dB) loaded the way the processor
// loads it: requested before the engine is prepared, whose prepare() then
// builds it for this rate and block size.
void loadDefaultResponse (juce::dsp::Convolution& engine, double rate, int blockSize)
{
    engine.loadImpulseResponse (BinaryData::per528_04_m10p56dB_take05_1000ms_wav, (size_t) BinaryData::per528_04_m10p56dB_take05_1000ms_wavSize,
                                juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no, 0,
                                juce::dsp::Convolution::Normalise::no);
    engine.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    engine.reset();
    juce::AudioBuffer<float> silence (numChannels, blockSize);
    for (int i = 0; i < headless::settleBlocks (rate, blockSize); ++i)
    {
        silence.clear();
        convolveInPlace (engine, silence);
    }
}

// The taps the framework convolves with after resampling and its rate gain:
// its own response to a unit impulse.
juce::AudioBuffer<float> engineTaps (double rate, int blockSize)
{
    juce::dsp::Convolution engine;
    loadDefaultResponse (engine, rate, blockSize);
    juce::AudioBuffer<float> taps (numChannels, engine.getCurrentIRSize());
    taps.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        taps.setSample (ch, 0, 1.0f);
    testhelpers::forEachBlock (taps, blockSize, [&] (juce::AudioBuffer<float>& part) { convolveInPlace (engine, part); });
    return taps;
}

struct Zita
{
    Zita (const juce::AudioBuffer<float>& taps, int blockSize, bool uniform)
    {
        convolver.set_options (Convproc::OPT_FFTW_MEASURE | Convproc::OPT_VECTOR_MODE);
        const auto maxPartition = uniform ? (uint32_t) blockSize : (uint32_t) Convproc::MAXPART;
        if (convolver.configure (numChannels, numChannels, (uint32_t) taps.getNumSamples(), (uint32_t) blockSize,
                                 (uint32_t) blockSize, maxPartition, 0.5f) != 0)
            throw std::runtime_error ("zita-convolver rejected its configuration");
        for (int ch = 0; ch < numChannels; ++ch)
            convolver.impdata_create ((uint32_t) ch, (uint32_t) ch, 1, const_cast<float*> (taps.getReadPointer (ch)), 0, taps.getNumSamples());
        convolver.start_process (0, SCHED_OTHER);
        // Its worker threads need a moment before the first cycle.
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
    }

    ~Zita()
    {
        convolver.stop_process();
        while (! convolver.check_stop())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        convolver.cleanup();
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        const auto n = (size_t) buffer.getNumSamples();
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (buffer.getReadPointer (ch), n, convolver.inpdata ((uint32_t) ch));
        // Synchronous: each cycle waits for the partitions due now, so the
        // worker threads' whole share is inside the measurement.
        convolver.process (true);
        for (int ch = 0; ch < numChannels; ++ch)
            std::copy_n (convolver.outdata ((uint32_t) ch), n, buffer.getWritePointer (ch));
    }

    Convproc convolver;
};

double threadSeconds()
{
    timespec now {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

// What is measured, set up for one rate and block size, with one call per
// block: the processor with default parameters, the bare engine and zita.
struct ProcessorUnderTest
{
    ProcessorUnderTest (double rate, int blockSize) { testhelpers::prepareSettled (processor, rate, blockSize, numChannels); }
    void process (juce::AudioBuffer<float>& buffer) { processor.processBlock (buffer, midi); }

    QuorvelSillowAudioProcessor processor;
    juce::MidiBuffer midi;
};

struct EngineUnderTest
{
    EngineUnderTest (double rate, int blockSize) { loadDefaultResponse (engine, rate, blockSize); }
    void process (juce::AudioBuffer<float>& buffer) { convolveInPlace (engine, buffer); }

    juce::dsp::Convolution engine;
};

struct ZitaUnderTest : Zita
{
    ZitaUnderTest (double rate, int blockSize, bool uniform) : Zita (engineTaps (rate, blockSize), blockSize, uniform) {}
};

// The same block of noise, fed again and again to whatever is measured.
struct NoiseFeed
{
    explicit NoiseFeed (int blockSize) : input (testhelpers::noise (numChannels, blockSize, 1, 0.25f)), buffer (numChannels, blockSize) {}

    template <typename Subject>
    void feed (Subject& subject)
    {
        buffer.makeCopyOf (input, true);
        subject.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const juce::AudioBuffer<float> input;
    juce::AudioBuffer<float> buffer;
};

template <typename Subject, typename... Options>
void costPerBlock (benchmark::State& state, Options... options)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;
    Subject subject (rate, blockSize, options...);
    NoiseFeed noise (blockSize);
    for (auto _ : state)
        noise.feed (subject);
    reportCoreShare (state, blockSize, rate);
}

void processorBlock (benchmark::State& state) { costPerBlock<ProcessorUnderTest> (state); }
void bareEngineBlock (benchmark::State& state) { costPerBlock<EngineUnderTest> (state); }
void zitaNonUniformBlock (benchmark::State& state) { costPerBlock<ZitaUnderTest> (state, false); }
void zitaUniformBlock (benchmark::State& state) { costPerBlock<ZitaUnderTest> (state, true); }

// The processor's own cost on top of the engine, measured in pairs: batches
// of blocks alternate between the processor and a bare engine in one loop,
// so both meet the same state of the machine, and the ratio of their CPU
// times on this thread is the overhead. Separate runs of the two differ by
// more than that from one second to the next on a shared machine.
void processorOverEngine (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;
    ProcessorUnderTest processor (rate, blockSize);
    EngineUnderTest engine (rate, blockSize);
    NoiseFeed noise (blockSize);

    const auto batchSeconds = [&] (auto& subject)
    {
        const auto start = threadSeconds();
        for (int i = 0; i < batchBlocks; ++i)
            noise.feed (subject);
        return threadSeconds() - start;
    };

    double processorSeconds = 0.0, engineSeconds = 0.0;
    bool processorFirst = true;
    for (auto _ : state)
    {
        // Whichever runs second finds the other's data in the cache: take turns.
        if (processorFirst)
        {
            processorSeconds += batchSeconds (processor);
            engineSeconds += batchSeconds (engine);
        }
        else
        {
            engineSeconds += batchSeconds (engine);
            processorSeconds += batchSeconds (processor);
        }
        processorFirst = ! processorFirst;
    }
    state.counters["processor_over_engine"] = processorSeconds / engineSeconds;
}

void blockSizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "block" });
    for (int block : { 64, 256, 512, 1024 })
        b->Args ({ 48000, block });
    b->Args ({ 96000, 512 });
    b->MeasureProcessCPUTime()->MinTime (1.0)->Repetitions (10)->ReportAggregatesOnly (true);
}

// The processor in RAW mode at unity gains must equal zita's convolution
// with the same taps.
bool agreesWithZita()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, length = 94 * blockSize;  // whole blocks: zita works in its quantum
    QuorvelSillowAudioProcessor processor;
    testhelpers::setPlainValue (processor, ParameterIds::mode, 0.0f);
    testhelpers::prepareSettled (processor, rate, blockSize, numChannels);
    Zita zita (engineTaps (rate, blockSize), blockSize, false);

    const auto input = testhelpers::noise (numChannels, length, 5, 0.5f);
    const auto ours = testhelpers::processInBlocks (processor, input, blockSize);
    auto theirs = input;
    testhelpers::forEachBlock (theirs, blockSize, [&] (juce::AudioBuffer<float>& part) { zita.process (part); });

    double peak = 0.0, worst = 0.0;
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            peak = std::max (peak, (double) std::abs (theirs.getSample (ch, i)));
            worst = std::max (worst, (double) std::abs (ours.getSample (ch, i) - theirs.getSample (ch, i)));
        }
    const auto differenceDb = 20.0 * std::log10 (std::max (worst, 1.0e-20) / peak);
    std::printf ("check: processor (RAW, unity gains) against zita-convolver: %.1f dB of the peak (limit -110 dB)\n", differenceDb);
    return differenceDb < -110.0;
}

// From the block that asks for a new response until the processor convolves
// with it, in real time at 48 kHz / 512, with the whole one-second responses
// the processor really loads. A second processor that keeps the old response
// runs on the same input: the first block whose output differs from it is
// the first with the new response in use.
void measureResponseSwitch()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, trials = 40;
    const auto period = std::chrono::microseconds ((long) (1.0e6 * blockSize / rate));
    std::vector<double> latenciesMs, crossfadeCostRatios;
    juce::MidiBuffer midi;

    for (int trial = 0; trial < trials; ++trial)
    {
        QuorvelSillowAudioProcessor switching, keeping;
        for (auto* processor : { &switching, &keeping })
        {
            testhelpers::setPlainValue (*processor, ParameterIds::mode, 0.0f);  // RAW: no compensation ramp to tell them apart
            testhelpers::prepareSettled (*processor, rate, blockSize, numChannels);
        }
        const auto input = testhelpers::noise (numChannels, blockSize, trial, 0.25f);
        juce::AudioBuffer<float> ours (numChannels, blockSize), reference (numChannels, blockSize);

        // Returns the thread's CPU seconds for the switching processor's block.
        const auto runBlock = [&]
        {
            ours.makeCopyOf (input, true);
            reference.makeCopyOf (input, true);
            const auto start = threadSeconds();
            switching.processBlock (ours, midi);
            const auto spent = threadSeconds() - start;
            keeping.processBlock (reference, midi);
            return spent;
        };
        const auto sameOutput = [&]
        {
            for (int ch = 0; ch < numChannels; ++ch)
                if (std::memcmp (ours.getReadPointer (ch), reference.getReadPointer (ch), sizeof (float) * blockSize) != 0)
                    return false;
            return true;
        };

        double steady = 0.0;
        for (int i = 0; i < 20; ++i)
            steady += runBlock() / 20.0;

        // Tape level -12 dB to -9.3 dB: the next PER 528 response.
        testhelpers::setPlainValue (switching, ParameterIds::tapeLevel, -9.3f);
        auto next = std::chrono::steady_clock::now();
        int block = 0;
        for (; block < 1000; ++block)
        {
            runBlock();
            if (! sameOutput())
                break;
            next += period;
            std::this_thread::sleep_until (next);
        }
        latenciesMs.push_back (1000.0 * block * blockSize / rate);

        // The engine crossfades from the old response to the new one for 50 ms;
        // the block that started it is the first of them.
        const auto crossfadeBlocks = (int) std::ceil (0.05 * rate / blockSize);
        double during = 0.0;
        for (int i = 1; i < crossfadeBlocks; ++i)
            during += runBlock() / (crossfadeBlocks - 1);
        crossfadeCostRatios.push_back (during / steady);
    }

    std::sort (latenciesMs.begin(), latenciesMs.end());
    std::sort (crossfadeCostRatios.begin(), crossfadeCostRatios.end());
    std::printf ("response switch at 48 kHz / 512 (whole responses, %d trials): median %.1f ms from the requesting block "
                 "to the first block with the new response (min %.1f, max %.1f, limit 25); "
                 "blocks during the crossfade cost %.2fx a steady block (median)\n",
                 trials, latenciesMs[latenciesMs.size() / 2], latenciesMs.front(), latenciesMs.back(),
                 crossfadeCostRatios[crossfadeCostRatios.size() / 2]);
}

// How long a host's prepareToPlay call takes, now that it builds the engine
// for the chosen response before it returns: on a new processor (a first
// start) and on one prepared before (a re-activation, again=1).
void processorPrepare (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto again = state.range (2) != 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        auto processor = std::make_unique<QuorvelSillowAudioProcessor>();
        headless::setChannels (*processor, numChannels);
        if (again)
            processor->prepareToPlay (rate, blockSize);
        state.ResumeTiming();

        processor->prepareToPlay (rate, blockSize);

        state.PauseTiming();
        processor.reset();
        state.ResumeTiming();
    }
}
}

BENCHMARK (processorPrepare)
    ->ArgNames ({ "rate", "block", "again" })
    ->Args ({ 48000, 512, 0 })
    ->Args ({ 48000, 512, 1 })
    ->Args ({ 96000, 64, 0 })
    ->UseRealTime()
    ->Unit (benchmark::kMillisecond)
    ->Iterations (20);
BENCHMARK (processorBlock)->Apply (blockSizes);
BENCHMARK (bareEngineBlock)->Apply (blockSizes);
BENCHMARK (processorOverEngine)->Apply (blockSizes);
BENCHMARK (zitaNonUniformBlock)->Apply (blockSizes);
BENCHMARK (zitaUniformBlock)->Apply (blockSizes);

int main (int argc, char** argv)
{
    const auto agrees = agreesWithZita();
    measureResponseSwitch();

    // Repetitions of the engines take turns in random order, so a slow
    // stretch of the machine (frequency, other load) falls on all of them
    // instead of on whichever ran first. Arguments given win.
    std::vector<char*> args (argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.insert (args.begin() + 1, interleave.data());
    auto count = (int) args.size();
    benchmark::AddCustomContext ("engine kernels", FourierTransform::instructionSet());
    benchmark::Initialize (&count, args.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return agrees ? 0 : 1;
}

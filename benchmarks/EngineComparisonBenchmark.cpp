// The processor against the bare framework engine and against zita-convolver
// (the convolver Linux audio users know), on the same input and the same
// taps, in one process. Run: scripts/benchmark

#include "helpers/ProcessorFixtures.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <zita-convolver.h>

#include <sched.h>
#include <thread>

namespace
{
constexpr int numChannels = 2;

void reportCoreShare (benchmark::State& state, int blockSize, double rate)
{
    state.counters["core_%"] = benchmark::Counter ((blockSize / rate) / 100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The default response (PER 528 at -12 dB) loaded the way the processor
// loads it, waited for until the engine uses it.
void loadDefaultResponse (juce::dsp::Convolution& engine, double rate, int blockSize)
{
    engine.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) numChannels });
    engine.reset();
    engine.loadImpulseResponse (BinaryData::per528_04_m10p56dB_take05_1000ms_wav, (size_t) BinaryData::per528_04_m10p56dB_take05_1000ms_wavSize,
                                juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no, 0,
                                juce::dsp::Convolution::Normalise::no);
    juce::AudioBuffer<float> silence (numChannels, blockSize);
    while (engine.getCurrentIRSize() < (int) (rate / 2))
    {
        silence.clear();
        juce::dsp::AudioBlock<float> block (silence);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
        juce::Thread::sleep (1);
    }
    for (int i = 0; i < (int) (0.2 * rate / blockSize) + 1; ++i)
    {
        silence.clear();
        juce::dsp::AudioBlock<float> block (silence);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
    }
}

// The taps the framework convolves with after resampling and its rate gain:
// its own response to a unit impulse.
juce::AudioBuffer<float> engineTaps (double rate, int blockSize)
{
    juce::dsp::Convolution engine;
    loadDefaultResponse (engine, rate, blockSize);
    const auto length = engine.getCurrentIRSize();
    juce::AudioBuffer<float> taps (numChannels, length);
    taps.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        taps.setSample (ch, 0, 1.0f);
    for (int start = 0; start < length; start += blockSize)
    {
        juce::dsp::AudioBlock<float> block (taps);
        auto part = block.getSubBlock ((size_t) start, (size_t) juce::jmin (blockSize, length - start));
        engine.process (juce::dsp::ProcessContextReplacing<float> (part));
    }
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

void processorBlock (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;
    QuorvelSillowAudioProcessor processor;
    testhelpers::prepareSettled (processor, rate, blockSize, numChannels);
    const auto input = testhelpers::noise (numChannels, blockSize, 1, 0.25f);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportCoreShare (state, blockSize, rate);
}

void bareEngineBlock (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;
    juce::dsp::Convolution engine;
    loadDefaultResponse (engine, rate, blockSize);
    const auto input = testhelpers::noise (numChannels, blockSize, 1, 0.25f);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        juce::dsp::AudioBlock<float> block (buffer);
        engine.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportCoreShare (state, blockSize, rate);
}

void zitaBlock (benchmark::State& state, bool uniform)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI framework;
    Zita zita (engineTaps (rate, blockSize), blockSize, uniform);
    const auto input = testhelpers::noise (numChannels, blockSize, 1, 0.25f);
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    for (auto _ : state)
    {
        buffer.makeCopyOf (input, true);
        zita.process (buffer);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportCoreShare (state, blockSize, rate);
}

void zitaNonUniformBlock (benchmark::State& state) { zitaBlock (state, false); }
void zitaUniformBlock (benchmark::State& state) { zitaBlock (state, true); }

void blockSizes (benchmark::internal::Benchmark* b)
{
    b->ArgNames ({ "rate", "block" });
    for (int block : { 64, 256, 512, 1024 })
        b->Args ({ 48000, block });
    b->Args ({ 96000, 512 });
    b->MeasureProcessCPUTime()->MinTime (1.0)->Repetitions (5)->ReportAggregatesOnly (true);
}

// The processor in RAW mode at unity gains must equal zita's convolution
// with the same taps.
bool agreesWithZita()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512, length = 94 * blockSize;  // whole blocks: zita works in its quantum
    QuorvelSillowAudioProcessor processor;
    testhelpers::setPlain (processor, ParameterIds::mode, 0.0f);
    testhelpers::prepareSettled (processor, rate, blockSize, numChannels);
    Zita zita (engineTaps (rate, blockSize), blockSize, false);

    const auto input = testhelpers::noise (numChannels, length, 5, 0.5f);
    const auto ours = testhelpers::processInBlocks (processor, input, blockSize);
    auto theirs = input;
    for (int start = 0; start < length; start += blockSize)
    {
        juce::AudioBuffer<float> part (theirs.getArrayOfWritePointers(), numChannels, start, juce::jmin (blockSize, length - start));
        zita.process (part);
    }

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

// From the block that asks for a new response until the engine convolves
// with it, in real time at 48 kHz / 512. The second response is kept shorter
// so that the switch can be seen from outside the engine.
void measureResponseSwitch()
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    const auto period = std::chrono::microseconds ((long) (1.0e6 * blockSize / rate));
    std::vector<double> latenciesMs, crossfadeCostRatios;

    for (int trial = 0; trial < 20; ++trial)
    {
        juce::dsp::Convolution engine;
        loadDefaultResponse (engine, rate, blockSize);
        const auto before = engine.getCurrentIRSize();
        auto buffer = testhelpers::noise (numChannels, blockSize, trial, 0.25f);
        const auto timeBlock = [&]
        {
            const auto start = std::chrono::steady_clock::now();
            juce::dsp::AudioBlock<float> block (buffer);
            engine.process (juce::dsp::ProcessContextReplacing<float> (block));
            return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        };

        double steady = 0.0;
        for (int i = 0; i < 20; ++i)
            steady += timeBlock() / 20.0;

        const auto requested = std::chrono::steady_clock::now();
        engine.loadImpulseResponse (BinaryData::per528_05_m08p08dB_take01_1000ms_wav, (size_t) BinaryData::per528_05_m08p08dB_take01_1000ms_wavSize,
                                    juce::dsp::Convolution::Stereo::yes, juce::dsp::Convolution::Trim::no, 72000,
                                    juce::dsp::Convolution::Normalise::no);
        auto next = requested;
        int blocks = 0;
        while (engine.getCurrentIRSize() == before && blocks < 1000)
        {
            timeBlock();
            ++blocks;
            next += period;
            std::this_thread::sleep_until (next);
        }
        latenciesMs.push_back (1000.0 * blocks * blockSize / rate);

        // The engine crossfades from the old response to the new one for 50 ms.
        double during = 0.0;
        const auto crossfadeBlocks = (int) std::ceil (0.05 * rate / blockSize);
        for (int i = 0; i < crossfadeBlocks; ++i)
            during += timeBlock() / crossfadeBlocks;
        crossfadeCostRatios.push_back (during / steady);
    }

    std::sort (latenciesMs.begin(), latenciesMs.end());
    std::sort (crossfadeCostRatios.begin(), crossfadeCostRatios.end());
    std::printf ("response switch at 48 kHz / 512: median %.1f ms until in use (min %.1f, max %.1f, 20 trials); "
                 "blocks during the crossfade cost %.2fx a steady block (median)\n",
                 latenciesMs[latenciesMs.size() / 2], latenciesMs.front(), latenciesMs.back(),
                 crossfadeCostRatios[crossfadeCostRatios.size() / 2]);
}
}

BENCHMARK (processorBlock)->Apply (blockSizes);
BENCHMARK (bareEngineBlock)->Apply (blockSizes);
BENCHMARK (zitaNonUniformBlock)->Apply (blockSizes);
BENCHMARK (zitaUniformBlock)->Apply (blockSizes);

int main (int argc, char** argv)
{
    const auto agrees = agreesWithZita();
    measureResponseSwitch();
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return agrees ? 0 : 1;
}

// CPU cost of the processor and throughput of the renderer.
// Run: scripts/benchmark  (see README, "Performance")

#include "helpers/ProcessorFixtures.h"
#include "Renderer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Reports CPU time per second of audio as a percentage of one core.
void reportCoreShare (benchmark::State& state, int blockSize, double rate)
{
    const auto audioSecondsPerIteration = blockSize / rate;
    // The library multiplies the value by the iterations, divides by the measured time and inverts
    // the result, which leaves 100 * time / audio. A block of 64 at 48000 Hz lasts 1.333 ms, so
    // 13.33 µs of CPU time per block reports as 1 %.
    state.counters["core_%"] = benchmark::Counter (audioSecondsPerIteration / 100.0,
                                                   benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void processBlockDefaults (benchmark::State& state)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    // Declared before the processor so that it is destroyed after it.
    juce::ScopedJuceInitialiser_GUI framework;

    QuorvelSillowAudioProcessor processor;
    testhelpers::prepareSettled (processor, rate, blockSize, 2);
    const auto input = testhelpers::noise (2, blockSize, 1, 0.25f);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        // processBlock works in place, so without a fresh copy each pass would process the
        // previous pass's output. The copy is inside the timed loop and counts towards the figure.
        buffer.makeCopyOf (input, true);
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
    reportCoreShare (state, blockSize, rate);
}

// Writes a minute of noise to a temporary WAV file, then times renderFile from that file to
// out.wav; creating and deleting the folder stay outside the loop.
void renderSixtySecondsStereo (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int seconds = 60;

    const auto dir = juce::File::createTempFile ("render-benchmark");
    dir.createDirectory();
    const auto input = dir.getChildFile ("in.wav");
    {
        auto stream = std::make_unique<juce::FileOutputStream> (input);
        // The writer takes ownership of the released stream, and closing this scope finishes the
        // file before the renderer opens it.
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.release(), rate, 2, 24, {}, 0));
        const auto chunk = testhelpers::noise (2, (int) rate, 3, 0.25f);
        for (int s = 0; s < seconds; ++s)
            writer->writeFromAudioSampleBuffer (chunk, 0, chunk.getNumSamples());
    }

    RenderOptions options;
    options.input = input;
    options.output = dir.getChildFile ("out.wav");
    options.quiet = true;

    for (auto _ : state)
    {
        const auto result = renderFile (options);
        if (result.error)
            state.SkipWithError (result.error->message.toRawUTF8());
    }
    // With UseRealTime the rate is per wall-clock second: a render that takes 0.5 s reports 60 /
    // 0.5 = 120.
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    dir.deleteRecursively();
}
}

BENCHMARK (processBlockDefaults)
    ->ArgNames ({ "rate", "block" })
    ->Args ({ 48000, 64 })->Args ({ 48000, 256 })->Args ({ 48000, 1024 })->Args ({ 96000, 512 })
    ->MinTime (2.0)->Repetitions (3)->ReportAggregatesOnly (true);

// Nine timed renders in all, with the input file written anew for each of the three repetitions.
BENCHMARK (renderSixtySecondsStereo)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3)->Repetitions (3)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();

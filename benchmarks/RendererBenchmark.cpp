// Throughput of the renderer on a minute of stereo audio (the processor's
// own cost per block size is in EngineComparisonBenchmark.cpp).

#include "AudioFormatWriting.h"
#include "helpers/ProcessorFixtures.h"
#include "Renderer.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Builds its input file first, so the loop times renderFile alone, from opening the input to its
// return.
void renderSixtySecondsStereo (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    constexpr double rate = 48000.0;
    constexpr int seconds = 60;

    const auto dir = juce::File::createTempFile ("render-benchmark");
    dir.createDirectory();
    const auto input = dir.getChildFile ("in.wav");
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (input);
        juce::WavAudioFormat wav;
        // Locals are destroyed in reverse order, so the writer goes before the format and the
        // stream variable, and the file is complete when the scope ends.
        const auto writer = createAudioFormatWriter (wav, stream, rate, 2, 24);
        // One second of noise, 48000 samples per channel; writing it 60 times gives 2,880,000 per
        // channel without holding the whole minute in memory.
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
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
    // Runs after the last iteration, since every pass reads the same in.wav from this folder.
    dir.deleteRecursively();
}
}

BENCHMARK (renderSixtySecondsStereo)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3)->Repetitions (3)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();

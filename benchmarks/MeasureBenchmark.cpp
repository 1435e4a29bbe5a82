// Extracting one take: a 10 s sweep (the default signal, three repeats)
// recorded at 96 kHz, from the files to the written response.

#include "AudioFormatWriting.h"
#include "MeasureTool.h"
#include "VirtualRecorder.h"
#include "helpers/ScratchFolder.h"

#include <BinaryData.h>
#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// Sets up the sent sweep and a simulated recording of it once, then times only
// extractResponseFiles, which works from those two files and is pointed at the out folder.
void extractOneTakeOfTheDefaultSweep (benchmark::State& state)
{
    const ScratchFolder scratch ("measure-benchmark");
    const auto& dir = scratch.get();

    const SweepCommand sweep { {}, dir.getChildFile ("sweep.wav") };
    // A true result means the write failed. SkipWithError does not leave the function: the rest of
    // the setup still runs, and the timed loop then makes no passes.
    if (writeSweepFile (sweep))
        state.SkipWithError ("cannot write the test signal");
    const TestSignal signal (sweep.settings);
    VirtualRecorder recorder;
    recorder.responseImage = BinaryData::per528_04_m10p56dB_take05_1000ms_wav;
    recorder.driveAmplitude = signal.amplitude();
    const auto recording = recorder.record (signal.render());
    {
        // The inner scope destroys the writer before the extraction starts, so the WAV header is
        // final and the data is flushed when take.wav is read.
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (dir.getChildFile ("take.wav"));
        juce::WavAudioFormat wav;
        const auto writer = createAudioFormatWriter (wav, stream, 96000.0, 2, 24);
        writer->writeFromAudioSampleBuffer (recording, 0, recording.getNumSamples());
    }

    ExtractCommand command;
    command.recording = dir.getChildFile ("take.wav");
    command.sent = sweep.output;
    command.outputDirectory = dir.getChildFile ("out");
    // Every iteration writes the same take again.
    command.force = true;
    for (auto _ : state)
    {
        const auto result = extractResponseFiles (command);
        if (result.error)
            state.SkipWithError (result.error->message.toRawUTF8());
    }
}
}

// Three repetitions of two extractions make six timed runs, and the setup is repeated for each
// repetition.
BENCHMARK (extractOneTakeOfTheDefaultSweep)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2)->Repetitions (3)->ReportAggregatesOnly (true);

BENCHMARK_MAIN();

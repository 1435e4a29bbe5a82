// Cost of one full paint of the editor (panel, knobs, readout, button) into
// an image of its fixed size, as the 30 Hz timer asks for it.

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
void fullEditorPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI framework;
    QuorvelSillowAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true, juce::SoftwareImageType());

    for (auto _ : state)
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, true);
        benchmark::DoNotOptimize (image.getPixelAt (160, 126));
    }
}
}

BENCHMARK (fullEditorPaint)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Repetitions (3)->ReportAggregatesOnly (true);
BENCHMARK_MAIN();

// Feeds arbitrary bytes to setStateInformation, as a damaged session file or
// a misbehaving host would. After every restore each parameter must hold a
// finite value inside its range, and finite input must give finite output.

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace
{
// Aborting is what makes the fuzzer record the input as a crash; the message goes out first.
[[noreturn]] void fail (const char* what, const char* id, float value)
{
    std::fprintf (stderr, "state fuzz: %s (%s = %g)\n", what, id, (double) value);
    std::abort();
}

// One processor serves every input, so each restore lands on the state the previous inputs left
// behind.
struct Harness
{
    Harness()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        processor.setBusesLayout (layout);
        processor.prepareToPlay (48000.0, blockSize);

        // The fixed seed gives every run the same noise, between -0.5 and 0.5.
        juce::Random random (7);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
    }

    void run (const std::uint8_t* data, std::size_t size)
    {
        // The size parameter is an int, so a larger size is capped rather than turned negative by
        // the cast.
        processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

        for (const auto* id : { ParameterIds::inputGain, ParameterIds::outputGain, ParameterIds::tapeType,
                                ParameterIds::mode, ParameterIds::tapeLevel })
        {
            const auto& range = processor.parameters.getParameter (id)->getNormalisableRange();
            const auto value = processor.parameters.getRawParameterValue (id)->load();
            // Tested before the range, because both comparisons below are false for NaN and would
            // let it through.
            if (! std::isfinite (value))
                fail ("parameter is not finite", id, value);
            if (value < range.start || value > range.end)
                fail ("parameter is out of range", id, value);
        }

        // processBlock overwrites its buffer, so each run starts from a fresh copy of the noise.
        buffer.makeCopyOf (input, true);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    fail ("output is not finite", "sample", buffer.getSample (ch, i));
    }

    static constexpr int blockSize = 256;
    // Declared before the processor, so that JUCE is initialised before the processor is built and
    // shut down after it is destroyed.
    juce::ScopedJuceInitialiser_GUI framework;
    QuorvelSillowAudioProcessor processor;
    juce::AudioBuffer<float> input { 2, blockSize }, buffer { 2, blockSize };
};
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Built on the first call and then kept, which spares each input the cost of setting up the
    // processor.
    static Harness harness;
    harness.run (data, size);
    return 0;
}

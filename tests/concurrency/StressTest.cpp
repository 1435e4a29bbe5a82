/*
 * Drives one processor from three threads for about three seconds. Two workers process noise and
 * set random parameter values until the running flag is cleared, while the test's own thread opens
 * editors and, with each one open, saves and restores the state and pumps messages. Apart from the
 * processor, the threads share only atomics, which are checked after both workers have been
 * joined.
 */
#include "helpers/MessageLoop.h"
#include "helpers/ProcessorFixtures.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

using namespace testhelpers;

// Everything that runs at once in a real session: the audio thread processes
// blocks, a host thread automates all five parameters, and the message
// thread reads the lamps, saves and restores the state and opens and closes
// the editor. Run under ThreadSanitizer by scripts/sanitizers.
TEST (Concurrency, AudioAutomationStateAndEditorTogether)
{
    QuorvelSillowAudioProcessor processor;
    setChannels (processor, 2);
    processor.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<bool> outputFinite { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        auto buffer = noise (2, 256, 1, 0.5f);
        // processBlock works in place, so the noise is kept here and copied in for every block;
        // otherwise each block would process the previous one's output.
        const auto input = buffer;
        juce::MidiBuffer midi;
        while (running)
        {
            buffer.makeCopyOf (input, true);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                if (! std::isfinite (buffer.getMagnitude (ch, 0, 256)))
                    outputFinite = false;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }
    });

    std::thread automation ([&]
    {
        juce::Random random (3);
        const char* ids[] { ParameterIds::inputGain, ParameterIds::outputGain, ParameterIds::tapeType,
                            ParameterIds::mode, ParameterIds::tapeLevel };
        while (running)
        {
            auto* parameter = processor.parameters.getParameter (ids[random.nextInt (5)]);
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (random.nextFloat());
            parameter->endChangeGesture();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    const auto end = juce::Time::getMillisecondCounter() + 3000;
    int editorsOpened = 0;
    while (juce::Time::getMillisecondCounter() < end)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ++editorsOpened;
        for (int i = 0; i < 5; ++i)
        {
            // Only the reads matter here, for the races they might expose; their values are not
            // checked.
            juce::ignoreUnused (processor.hasInputSignal(), processor.isInputOver(), processor.isIrLoaded());
            const auto state = saveState (processor);
            processor.setStateInformation (state.getData(), (int) state.getSize());
            pumpMessages (10);
        }
        editor.reset();
    }

    // Both workers hold references to this function's locals, and destroying a std::thread that is
    // still joinable ends the program, so they are stopped and joined before anything goes out of
    // scope.
    running = false;
    audio.join();
    automation.join();

    EXPECT_TRUE (outputFinite.load());
    // The 500 microsecond pause alone would allow about 6000 blocks in three seconds, so a floor
    // of 100 leaves room for a sanitizer's slowdown.
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (editorsOpened, 5);
}

// Hosts open and close editors at will while the audio keeps running. Each
// editor must take everything it made with it, its knob look-and-feel too.

#include "editor/EditorTestSupport.h"
#include "helpers/HeapCounters.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace editortest;

namespace
{
class AudioThread
{
public:
    explicit AudioThread (QuorvelSillowAudioProcessor& p) : processor (p)
    {
        thread = std::thread ([this]
        {
            // Loud enough to light SIGNAL and OVER, quiet stretches let them fall.
            const auto loud = testhelpers::noise (2, blockSize, 7, 2.0f);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            for (int n = 0; running; ++n)
            {
                if ((n / 50) % 2 == 0)
                    buffer.makeCopyOf (loud, true);
                else
                    buffer.clear();
                processor.processBlock (buffer, midi);
                ++blocks;
                std::this_thread::sleep_for (std::chrono::milliseconds (2));
            }
        });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    static constexpr int blockSize = 256;
    std::atomic<int> blocks { 0 };

private:
    QuorvelSillowAudioProcessor& processor;
    std::atomic<bool> running { true };
    std::thread thread;
};

struct OpenEditor
{
    OpenEditor (QuorvelSillowAudioProcessor& processor, bool inWindow)
        : editor (processor.createEditor())
    {
        // In a window of its own, as a host shows it, the timer's repaints
        // really paint.
        if (inWindow)
        {
            editor->addToDesktop (0);
            editor->setVisible (true);
        }
    }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

class EditorLifetimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testhelpers::prepareSettled (processor, 48000.0, AudioThread::blockSize, 2);
        audio = std::make_unique<AudioThread> (processor);
    }

    void TearDown() override { audio.reset(); }

    // Opens an editor, lets it tick and paint, closes it; checks that the
    // knobs' look-and-feel was the editor's own and went with it.
    void openAndClose (bool inWindow)
    {
        OpenEditor open (processor, inWindow);
        auto& knob = *dynamic_cast<juce::Slider*> (open.editor->getChildComponent (tapeTypeKnob));
        juce::WeakReference<juce::LookAndFeel> knobLook (&knob.getLookAndFeel());
        EXPECT_NE (knobLook.get(), &juce::LookAndFeel::getDefaultLookAndFeel());

        if (! inWindow)
            open.editor->createComponentSnapshot (open.editor->getLocalBounds());
        pumpMessages (40);
        open.editor.reset();

        EXPECT_EQ (knobLook.get(), nullptr);
        pumpMessages (1);
    }

    QuorvelSillowAudioProcessor processor;
    std::unique_ptr<AudioThread> audio;
};

TEST_F (EditorLifetimeTest, WindowsOpenAndCloseWhileAudioRuns)
{
    const auto desktopComponents = juce::Desktop::getInstance().getNumComponents();
    const auto blocksBefore = audio->blocks.load();

    for (int i = 0; i < 50; ++i)
        openAndClose (true);

    EXPECT_GT (audio->blocks.load(), blocksBefore + 100) << "the audio must have run meanwhile";
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopComponents);
}

TEST_F (EditorLifetimeTest, ClosedEditorsGiveBackTheirMemory)
{
    // Without windows, whose X bookkeeping would blur the count.
    // The first editors fill the framework's font and glyph caches for good.
    for (int i = 0; i < 10; ++i)
        openAndClose (false);

    const auto before = liveHeapBytes();
    std::int64_t oneEditor = 0;
    {
        OpenEditor open (processor, false);
        oneEditor = liveHeapBytes() - before;
    }
    pumpMessages (1);
    ASSERT_GT (oneEditor, 0);

    for (int i = 0; i < 50; ++i)
        openAndClose (false);
    const auto grown = liveHeapBytes() - before;

    // Fifty editors that each left behind as little as a thousandth of
    // themselves would come to more than this.
    EXPECT_LT (grown, oneEditor / 20) << "one editor holds " << oneEditor << " bytes";
}
}

// The editor as a user and a host meet it: which child sits where, what the
// knobs and the readout say, how they follow the parameters, what the mouse
// may do, and the about box.

#include "editor/EditorTestSupport.h"

#include <functional>

using namespace editortest;
using testhelpers::plain;
using testhelpers::setPlainValue;

namespace
{
// A component keeps its opacity in steps of 1/255.
constexpr float alphaStep = 1.0f / 255.0f;

// Names the component as both the event's target and its originator, so positions are in that
// component's own coordinates. The event and the mouse-down share one time stamp; clicks is the
// click count, and dragged says whether the mouse has moved since the press.
juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position, juce::Point<float> downPosition,
                               int clicks, bool dragged)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                             juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, downPosition, now, clicks, dragged);
}

// A left-button drag from the knob's centre, as the slider receives it.
void dragKnob (juce::Slider& slider, juce::Point<float> offset)
{
    const auto start = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (mouseEventOn (slider, start, start, 1, false));
    // Moves in quarters of the offset, each event keeping the original press position: an offset
    // of (120, -120) passes through (30, -30), (60, -60) and (90, -90) from the centre before it
    // arrives.
    for (int step = 1; step <= 4; ++step)
        slider.mouseDrag (mouseEventOn (slider, start + offset * ((float) step / 4.0f), start, 1, true));
    slider.mouseUp (mouseEventOn (slider, start + offset, start, 1, true));
}

// Gives every press its release, the second pair carrying a click count of 2 with the double-click
// callback in between. The pointer stays at the centre throughout, so no press amounts to a drag.
void doubleClickKnob (juce::Slider& slider)
{
    const auto centre = slider.getLocalBounds().getCentre().toFloat();
    slider.mouseDown (mouseEventOn (slider, centre, centre, 1, false));
    slider.mouseUp (mouseEventOn (slider, centre, centre, 1, false));
    slider.mouseDown (mouseEventOn (slider, centre, centre, 2, false));
    slider.mouseDoubleClick (mouseEventOn (slider, centre, centre, 2, false));
    slider.mouseUp (mouseEventOn (slider, centre, centre, 2, false));
}

// Opens the editor before each test body runs. The parameterised fixtures below leave open() to
// the body, so that a case can set parameters before the editor exists.
class EditorBehaviourTest : public ::testing::Test, protected EditorFixture
{
protected:
    void SetUp() override { open(); }

    // Runs the editor's timer callback at once, without waiting for the message loop. The cast is
    // to a reference, so an editor that is not a juce::Timer throws std::bad_cast.
    void tick() { dynamic_cast<juce::Timer&> (*editor).timerCallback(); }
};

TEST_F (EditorBehaviourTest, FixedSizeWithChildrenStackedAndPlaced)
{
    EXPECT_EQ (editor->getWidth(), 320);
    EXPECT_EQ (editor->getHeight(), 620);
    EXPECT_FALSE (editor->isResizable());
    // The children below are looked up by index, so a different count ends the test here.
    ASSERT_EQ (editor->getNumChildComponents(), (int) numChildren);

    // Each knob is identified by the range its parameter gives it.
    struct Expected { Child index; juce::Rectangle<int> bounds; double minimum, maximum; };
    // Tape type and mode share one range, and so do the two gains; within each pair only the
    // bounds tell the knobs apart.
    const Expected knobs[] {
        { tapeTypeKnob, { 20, 186, 140, 92 }, 0.0, 1.0 },
        { modeKnob, { 160, 186, 140, 92 }, 0.0, 1.0 },
        { tapeLevelKnob, { 103, 312, 114, 82 }, -36.0, 0.0 },
        { inputGainKnob, { 28, 458, 124, 102 }, -24.0, 24.0 },
        { outputGainKnob, { 168, 458, 124, 102 }, -24.0, 24.0 },
    };
    for (const auto& k : knobs)
    {
        auto* slider = dynamic_cast<juce::Slider*> (editor->getChildComponent ((int) k.index));
        ASSERT_NE (slider, nullptr) << "child " << (int) k.index;
        EXPECT_EQ (slider->getBounds(), k.bounds) << "child " << (int) k.index;
        EXPECT_EQ (slider->getMinimum(), k.minimum) << "child " << (int) k.index;
        EXPECT_EQ (slider->getMaximum(), k.maximum) << "child " << (int) k.index;
        EXPECT_EQ (slider->getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_TRUE (slider->isVisible());
    }

    auto* label = dynamic_cast<juce::Label*> (editor->getChildComponent (readout));
    ASSERT_NE (label, nullptr);
    EXPECT_EQ (label->getBounds(), juce::Rectangle<int> (105, 390, 110, 22));

    auto* button = dynamic_cast<juce::TextButton*> (editor->getChildComponent (aboutButton));
    ASSERT_NE (button, nullptr);
    EXPECT_EQ (button->getBounds(), juce::Rectangle<int> (16, 584, 28, 24));
    EXPECT_EQ (button->getButtonText(), "?");

    // Where the knob overlaps the readout, the knob is on top; elsewhere the
    // readout lets clicks through to the panel.
    editor->setVisible (true);
    // The knob covers y 312 to 393 and the readout y 390 to 411, so y 392 lies in both and y 405
    // in the readout alone. getComponentAt finds nothing in a hidden component, which is why the
    // editor is made visible first.
    EXPECT_EQ (editor->getComponentAt (160, 392), &child (tapeLevelKnob));
    EXPECT_EQ (editor->getComponentAt (160, 405), editor.get());
    EXPECT_EQ (editor->getComponentAt (30, 596), &child (aboutButton));
}

TEST_F (EditorBehaviourTest, OnlyTheTapeLevelKnobLacksATextBox)
{
    // For the input gain knob, 124 by 102, the box is expected at x = (124 - 86) / 2 = 19 and y =
    // 102 - 22 = 80.
    for (auto index : { tapeTypeKnob, modeKnob, inputGainKnob, outputGainKnob })
    {
        auto* box = textBoxOf (knob (index));
        ASSERT_NE (box, nullptr) << "child " << (int) index;
        EXPECT_TRUE (box->isVisible());
        // Below the rotary area, 86 by 22, centred.
        EXPECT_EQ (box->getBounds(), juce::Rectangle<int> ((knob (index).getWidth() - 86) / 2, knob (index).getHeight() - 22, 86, 22));
    }

    // A box that is absent and one that is merely hidden both pass, as neither shows the user a
    // second value beside the readout.
    const auto* levelBox = textBoxOf (knob (tapeLevelKnob));
    EXPECT_TRUE (levelBox == nullptr || ! levelBox->isVisible());
}

struct ValueTextCase
{
    Child knob;
    const char* parameterId;
    float value;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints it as the parameter of a failing
// case, so it has to stay in the same namespace as the struct.
void PrintTo (const ValueTextCase& c, std::ostream* os)
{
    *os << c.parameterId << " at " << c.value;
}

class KnobValueTextTest : public ::testing::TestWithParam<ValueTextCase>, protected EditorFixture
{
};

TEST_P (KnobValueTextTest, TextBoxShowsTheValueFromTheFirstDisplayAndAfterChanges)
{
    const auto& c = GetParam();

    // Set before open(), so the first text checked is the one the new editor starts with and not
    // the result of a later change.
    setPlainValue (processor, c.parameterId, c.value);
    open();
    auto* box = textBoxOf (knob (c.knob));
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getText(), c.text) << "first display";

    // From another value to this one while the editor is open.
    const auto* parameter = processor.parameters.getParameter (c.parameterId);
    // Takes the end of the range farther from the value: -24 normalises to 0 and picks 24, while
    // 24 normalises to 1 and picks -24. The parameter therefore really moves away, even for a case
    // that already sits at one end.
    const auto elsewhere = parameter->convertFrom0to1 (parameter->convertTo0to1 (c.value) < 0.5f ? 1.0f : 0.0f);
    setPlainValue (processor, c.parameterId, elsewhere);
    // Without this check, a text box that never updates would pass the last comparison with its
    // old text.
    EXPECT_NE (box->getText(), c.text);
    setPlainValue (processor, c.parameterId, c.value);
    EXPECT_EQ (textBoxOf (knob (c.knob))->getText(), c.text) << "after a change";
}

// 12.34 pins the rounding to one decimal, and -0.5 the minus sign on a value whose whole part is
// zero.
INSTANTIATE_TEST_SUITE_P (Values, KnobValueTextTest, ::testing::Values (
    ValueTextCase { tapeTypeKnob, ParameterIds::tapeType, 0.0f, "PER528" },
    ValueTextCase { tapeTypeKnob, ParameterIds::tapeType, 1.0f, "SPR50" },
    ValueTextCase { modeKnob, ParameterIds::mode, 0.0f, "RAW" },
    ValueTextCase { modeKnob, ParameterIds::mode, 1.0f, "COMP" },
    ValueTextCase { inputGainKnob, ParameterIds::inputGain, 0.0f, "0.0 dB" },
    ValueTextCase { inputGainKnob, ParameterIds::inputGain, 24.0f, "24.0 dB" },
    ValueTextCase { inputGainKnob, ParameterIds::inputGain, -24.0f, "-24.0 dB" },
    ValueTextCase { inputGainKnob, ParameterIds::inputGain, 12.34f, "12.3 dB" },
    ValueTextCase { outputGainKnob, ParameterIds::outputGain, 0.0f, "0.0 dB" },
    ValueTextCase { outputGainKnob, ParameterIds::outputGain, 24.0f, "24.0 dB" },
    ValueTextCase { outputGainKnob, ParameterIds::outputGain, -24.0f, "-24.0 dB" },
    ValueTextCase { outputGainKnob, ParameterIds::outputGain, -0.5f, "-0.5 dB" }));

// per528 stands for the expected enabled state and opacity of the mode and tape level knobs, and
// for the readout's opacity. In the cases below it is true exactly when tapeType is 0.
struct FirstFrameCase
{
    float tapeType;
    float tapeLevel;
    const char* readoutText;
    bool per528;
};

void PrintTo (const FirstFrameCase& c, std::ostream* os)
{
    *os << "tape type " << c.tapeType << ", tape level " << c.tapeLevel;
}

class FirstFrameTest : public ::testing::TestWithParam<FirstFrameCase>, protected EditorFixture
{
};

// Neither tick() nor the message pump is called in this body, so whatever is checked must be in
// place once open() returns.
TEST_P (FirstFrameTest, ControlStatesAndReadoutAreRightBeforeAnyTick)
{
    const auto& c = GetParam();
    setPlainValue (processor, ParameterIds::tapeType, c.tapeType);
    setPlainValue (processor, ParameterIds::tapeLevel, c.tapeLevel);
    open();

    // An opacity of 0.38 falls between two steps, as 0.38 * 255 = 96.9. The nearest step is 97 /
    // 255, about 0.3804, so the comparisons allow a difference of one step.
    const auto alpha = c.per528 ? 1.0f : 0.38f;
    EXPECT_EQ (readoutLabel().getText(), c.readoutText);
    EXPECT_NEAR (readoutLabel().getAlpha(), alpha, alphaStep);
    // The readout is dimmed along with the two knobs but stays enabled for both tape types.
    EXPECT_TRUE (readoutLabel().isEnabled());

    for (auto index : { modeKnob, tapeLevelKnob })
    {
        EXPECT_EQ (child (index).isEnabled(), c.per528) << "child " << (int) index;
        EXPECT_NEAR (child (index).getAlpha(), alpha, alphaStep) << "child " << (int) index;
    }
    // The tape type must leave these alone; the tape type knob above all, since disabling it would
    // leave the user no knob for switching back.
    for (auto index : { tapeTypeKnob, inputGainKnob, outputGainKnob, aboutButton })
    {
        EXPECT_TRUE (child (index).isEnabled()) << "child " << (int) index;
        EXPECT_FLOAT_EQ (child (index).getAlpha(), 1.0f) << "child " << (int) index;
    }
}

INSTANTIATE_TEST_SUITE_P (TapeTypeAndLevel, FirstFrameTest, ::testing::Values (
    FirstFrameCase { 0.0f, -12.0f, "-12.0 dB", true },
    FirstFrameCase { 0.0f, 0.0f, "0.0 dB", true },
    FirstFrameCase { 0.0f, -36.0f, "-36.0 dB", true },
    FirstFrameCase { 0.0f, -7.3f, "-7.3 dB", true },
    FirstFrameCase { 1.0f, -12.0f, "SPR", false },
    FirstFrameCase { 1.0f, -36.0f, "SPR", false }));

// change runs against the processor of an editor that is already open; readoutText and per528 are
// what the editor must show afterwards.
struct ExternalChangeCase
{
    const char* what;
    std::function<void (QuorvelSillowAudioProcessor&)> change;
    const char* readoutText;
    bool per528;
};

void PrintTo (const ExternalChangeCase& c, std::ostream* os)
{
    *os << c.what;
}

class ExternalChangeTest : public ::testing::TestWithParam<ExternalChangeCase>, protected EditorFixture
{
};

TEST_P (ExternalChangeTest, ShowsWithinOneTimerTick)
{
    const auto& c = GetParam();
    // Starts from the opposite tape type, so that the change has something to alter. The assertion
    // after open() makes sure the expected text is not already showing.
    setPlainValue (processor, ParameterIds::tapeType, c.per528 ? 1.0f : 0.0f);
    open();
    ASSERT_NE (readoutLabel().getText(), c.readoutText);

    const auto& timer = dynamic_cast<juce::Timer&> (*editor);
    // The wait further down relies on both of these: a timer that is stopped or slower than 33 ms
    // might not have fired by then, and the failure would look like a display fault.
    ASSERT_TRUE (timer.isTimerRunning());
    ASSERT_LE (timer.getTimerInterval(), 33);

    c.change (processor);
    pumpMessages (40);

    EXPECT_EQ (readoutLabel().getText(), c.readoutText) << c.what;
    EXPECT_EQ (child (modeKnob).isEnabled(), c.per528) << c.what;
    EXPECT_EQ (child (tapeLevelKnob).isEnabled(), c.per528) << c.what;
    // Opacity and enabled state are checked separately, since a knob could be dimmed and still
    // take the mouse, or the reverse.
    EXPECT_NEAR (child (modeKnob).getAlpha(), c.per528 ? 1.0f : 0.38f, alphaStep) << c.what;
    EXPECT_NEAR (readoutLabel().getAlpha(), c.per528 ? 1.0f : 0.38f, alphaStep) << c.what;
}

// Saves from a processor of its own, so that the one under test receives the values through
// setStateInformation alone. The tape level of -20 differs from the default of -12, which shows
// whether the level was restored along with the tape type.
juce::MemoryBlock stateWithTapeType (int index)
{
    QuorvelSillowAudioProcessor source;
    setPlainValue (source, ParameterIds::tapeType, (float) index);
    setPlainValue (source, ParameterIds::tapeLevel, -20.0f);
    return testhelpers::saveState (source);
}

// The first case expects -12.0 dB because the automation touches only the tape type and the level
// keeps its default. The restored state brings its own level, hence -20.0 dB. With SPR the level
// does not appear in the readout at all.
INSTANTIATE_TEST_SUITE_P (Sources, ExternalChangeTest, ::testing::Values (
    ExternalChangeCase { "automation to PER 528",
                         [] (QuorvelSillowAudioProcessor& p) { setPlainValue (p, ParameterIds::tapeType, 0.0f); },
                         "-12.0 dB", true },
    ExternalChangeCase { "automation to SPR 50 LHL",
                         [] (QuorvelSillowAudioProcessor& p) { setPlainValue (p, ParameterIds::tapeType, 1.0f); },
                         "SPR", false },
    ExternalChangeCase { "restored state with PER 528",
                         [] (QuorvelSillowAudioProcessor& p) { const auto s = stateWithTapeType (0); p.setStateInformation (s.getData(), (int) s.getSize()); },
                         "-20.0 dB", true },
    ExternalChangeCase { "restored state with SPR 50 LHL",
                         [] (QuorvelSillowAudioProcessor& p) { const auto s = stateWithTapeType (1); p.setStateInformation (s.getData(), (int) s.getSize()); },
                         "SPR", false }));

// Calls tick() straight after the change, so the result does not depend on how soon the message
// loop would fire the timer.
TEST_F (EditorBehaviourTest, TapeLevelAutomationReachesTheReadoutAtTheNextTick)
{
    setPlainValue (processor, ParameterIds::tapeLevel, -30.5f);
    tick();
    EXPECT_EQ (readoutLabel().getText(), "-30.5 dB");
}

TEST_F (EditorBehaviourTest, TextBoxesCannotBeTypedIn)
{
    // On screen, as a label only opens its text editor for a click that
    // lands inside it where the user can see it.
    editor->addToDesktop (0);
    editor->setVisible (true);

    for (auto index : { tapeTypeKnob, modeKnob, inputGainKnob, outputGainKnob })
    {
        auto* box = textBoxOf (knob (index));
        ASSERT_NE (box, nullptr);
        // Compared again after the clicks, so that a click which altered the text without opening
        // an editor is noticed too.
        const auto before = box->getText();

        // A click and a double-click, which open an editable box for typing.
        // Through the component interface: the label's own handlers are protected.
        auto& component = static_cast<juce::Component&> (*box);
        const auto centre = box->getLocalBounds().getCentre().toFloat();
        component.mouseDown (mouseEventOn (*box, centre, centre, 1, false));
        component.mouseUp (mouseEventOn (*box, centre, centre, 1, false));
        component.mouseDoubleClick (mouseEventOn (*box, centre, centre, 2, false));

        // The handlers above run synchronously, so an editor opened by any of the clicks would
        // already exist here and no messages need pumping.
        EXPECT_FALSE (box->isBeingEdited()) << "child " << (int) index;
        EXPECT_EQ (box->getCurrentTextEditor(), nullptr) << "child " << (int) index;
        EXPECT_EQ (box->getText(), before);
    }
}

// elsewhere must differ from defaultValue by more than the test's tolerance, or the double-click
// would have nothing to prove.
struct DefaultCase
{
    Child knob;
    const char* parameterId;
    float elsewhere;
    float defaultValue;
};

void PrintTo (const DefaultCase& c, std::ostream* os)
{
    *os << c.parameterId;
}

class DoubleClickTest : public ::testing::TestWithParam<DefaultCase>, protected EditorFixture
{
};

TEST_P (DoubleClickTest, DoubleClickReturnsTheParameterToItsDefault)
{
    const auto& c = GetParam();
    open();
    setPlainValue (processor, c.parameterId, c.elsewhere);
    // Confirms that the parameter has left its default. The tolerance absorbs float rounding when
    // a plain value is converted to the 0 to 1 range and back.
    ASSERT_NEAR (plain (processor, c.parameterId), c.elsewhere, 1.0e-4);

    doubleClickKnob (knob (c.knob));

    // Parameter and slider are checked separately: the slider could jump to its default without
    // the parameter following, and the host would then keep the old value.
    EXPECT_NEAR (plain (processor, c.parameterId), c.defaultValue, 1.0e-4);
    EXPECT_NEAR (knob (c.knob).getValue(), c.defaultValue, 1.0e-4);
}

// The default for mode is 1 (COMP), so that case starts from 0, while tape type goes the other
// way, from 1 to 0.
INSTANTIATE_TEST_SUITE_P (EveryKnob, DoubleClickTest, ::testing::Values (
    DefaultCase { tapeTypeKnob, ParameterIds::tapeType, 1.0f, 0.0f },
    DefaultCase { modeKnob, ParameterIds::mode, 0.0f, 1.0f },
    DefaultCase { tapeLevelKnob, ParameterIds::tapeLevel, -30.0f, -12.0f },
    DefaultCase { inputGainKnob, ParameterIds::inputGain, 7.5f, 0.0f },
    DefaultCase { outputGainKnob, ParameterIds::outputGain, -18.0f, 0.0f }));

// start has to lie below the maximum, as the drag is expected to raise the value, and away from
// defaultValue, so that the double-click shows. A tape level of -30 in a range of -36 to 0 meets
// both.
struct MouseCase
{
    float tapeType;
    Child knob;
    const char* parameterId;
    float start;
    float defaultValue;
    bool takesMouse;
};

void PrintTo (const MouseCase& c, std::ostream* os)
{
    *os << c.parameterId << " with tape type " << c.tapeType;
}

class KnobMouseTest : public ::testing::TestWithParam<MouseCase>, protected EditorFixture
{
};

// The mouse handlers are called directly on the slider, past the framework's event dispatch, so a
// disabled knob has to turn the events down by itself.
TEST_P (KnobMouseTest, OnlyEnabledKnobsFollowDragsAndDoubleClicks)
{
    const auto& c = GetParam();
    setPlainValue (processor, ParameterIds::tapeType, c.tapeType);
    open();
    auto& slider = knob (c.knob);

    // Up and to the right turns a knob clockwise, towards its maximum.
    setPlainValue (processor, c.parameterId, c.start);
    dragKnob (slider, { 120.0f, -120.0f });
    if (c.takesMouse)
        EXPECT_GT (plain (processor, c.parameterId), c.start) << "drag";
    else
        EXPECT_EQ (plain (processor, c.parameterId), c.start) << "drag";

    // Puts back what the drag may have moved, so that the double-click is judged from the same
    // start value for enabled and disabled knobs.
    setPlainValue (processor, c.parameterId, c.start);
    doubleClickKnob (slider);
    EXPECT_NEAR (plain (processor, c.parameterId), c.takesMouse ? c.defaultValue : c.start, 1.0e-4) << "double-click";
}

// The same two knobs appear with the same values under both tape types, so the tape type is the
// only difference between a knob that follows the mouse and one that does not.
INSTANTIATE_TEST_SUITE_P (TapeTypes, KnobMouseTest, ::testing::Values (
    MouseCase { 0.0f, modeKnob, ParameterIds::mode, 0.0f, 1.0f, true },
    MouseCase { 0.0f, tapeLevelKnob, ParameterIds::tapeLevel, -30.0f, -12.0f, true },
    MouseCase { 1.0f, modeKnob, ParameterIds::mode, 0.0f, 1.0f, false },
    MouseCase { 1.0f, tapeLevelKnob, ParameterIds::tapeLevel, -30.0f, -12.0f, false }));

TEST_F (EditorBehaviourTest, AutomationStillMovesADisabledKnob)
{
    setPlainValue (processor, ParameterIds::tapeType, 1.0f);
    // Brings the enabled state up to date before the knobs are moved; the assertion that follows
    // makes sure the rest of the test really deals with a disabled knob.
    tick();
    ASSERT_FALSE (child (tapeLevelKnob).isEnabled());

    setPlainValue (processor, ParameterIds::tapeLevel, -33.0f);
    setPlainValue (processor, ParameterIds::mode, 0.0f);
    // No tick comes between the changes and these checks, so the knobs and the text box have to
    // follow their parameters without the editor's timer.
    EXPECT_NEAR (knob (tapeLevelKnob).getValue(), -33.0, 1.0e-4);
    EXPECT_EQ (knob (modeKnob).getValue(), 0.0);
    EXPECT_EQ (textBoxOf (knob (modeKnob))->getText(), "RAW");
}

// Sees the about box's text as the framework hands it to the look-and-feel
// that builds the window.
struct RecordingLookAndFeel : juce::LookAndFeel_V4
{
    // Records the call and passes every argument on to the base class, so a real window still
    // appears, with a button the test can press. lastMessage holds the latest text only, while
    // windowsMade counts each window.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType icon,
                                          int numButtons, juce::Component* associatedComponent) override
    {
        ++windowsMade;
        lastMessage = message;
        return LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, icon, numButtons, associatedComponent);
    }

    int windowsMade = 0;
    juce::String lastMessage;
};

TEST_F (EditorBehaviourTest, QuestionMarkOpensTheAboutBoxAndReturnsAtOnce)
{
    RecordingLookAndFeel recorder;
    juce::LookAndFeel::setDefaultLookAndFeel (&recorder);
    // Declared after recorder and so destroyed before it: the default look-and-feel is reset while
    // recorder still exists, even when a failed ASSERT leaves the test early. Swapping the two
    // would leave the framework with a dangling pointer for a moment.
    struct RestoreDefault { ~RestoreDefault() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); } } restoreDefault;
    // A box left open by an earlier test would otherwise be taken for the one this click opens.
    ASSERT_EQ (findAlertWindow(), nullptr);

    auto& button = dynamic_cast<juce::Button&> (child (aboutButton));
    button.triggerClick();

    // The click is handled on the message loop; the box is open while this
    // thread goes on, so the click did not wait for it to close.
    auto* alert = waitForAlertWindow (true);
    // Everything below dereferences alert, so the test has to end here if no box appeared.
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (recorder.windowsMade, 1);
    EXPECT_EQ (alert->getName(), "Quorvel Sillow");
    EXPECT_EQ (alert->getAlertType(), juce::MessageBoxIconType::InfoIcon);
    EXPECT_TRUE (alert->isVisible());
    ASSERT_EQ (alert->getNumButtons(), 1);
    EXPECT_EQ (alert->getButton (0)->getButtonText(), "OK");

    const juce::String expectedText =
        "Measured. Not modeled.\n\n"
        "Quorvel Sillow is built from real impulse-response measurements of a particular Quorvel tape recorder.\n\n"
        "The original sweep recordings were made around twenty years ago while the machine was being adjusted and restored. "
        "The recorder itself is no longer here, but its measured fingerprint survived.\n\n"
        "PER 528 contains several measured tape-level working points. SPR 50 LHL is a single captured response, "
        "using the left channel as the reference for both sides.\n\n"
        "RAW plays the measured level as captured. COMP compensates the IR level so the different working points "
        "can be compared more easily.\n\n"
        "This is not a generic tape simulator. It is the sillow of one machine.\n\n"
        "info: info@quorvel.example";
    EXPECT_EQ (recorder.lastMessage, expectedText);

    // Pressing OK closes it and leaves the editor as it was.
    alert->getButton (0)->triggerClick();
    // Closing is also handled on the message loop, so the test waits for the window to go before
    // it looks at the editor again.
    EXPECT_EQ (waitForAlertWindow (false), nullptr);
    EXPECT_EQ (editor->getNumChildComponents(), (int) numChildren);
}
}

// In a host's window the editor shares the keyboard with the host. Clicking
// "?" must not leave it holding the focus, or the next Return (a host's
// shortcut, or the key that confirms a host's dialog) opens the about box.
TEST_F (EditorBehaviourTest, TheKeyboardNeverOpensTheAboutBox)
{
    RecordingLookAndFeel recorder;
    juce::LookAndFeel::setDefaultLookAndFeel (&recorder);
    // As in the test above, the order of declaration matters: this has to be destroyed before
    // recorder.
    struct RestoreDefault { ~RestoreDefault() { juce::LookAndFeel::setDefaultLookAndFeel (nullptr); } } restoreDefault;

    editor->setVisible (true);
    editor->addToDesktop (0);
    // Takes the editor off the desktop however the test ends, including an early return from the
    // assertion on the peer. As the last declared of the guards, it runs first, while recorder is
    // still the default look-and-feel.
    struct LeaveDesktop { juce::Component& c; ~LeaveDesktop() { c.removeFromDesktop(); } } leaveDesktop { *editor };
    auto* peer = editor->getPeer();
    // The peer stands for the native window. Key presses sent through it take the route of real
    // ones, to whichever component has the focus, and do not go straight to the button.
    ASSERT_NE (peer, nullptr);

    // Where a mouse click on the button puts the keyboard focus.
    auto& button = dynamic_cast<juce::Button&> (child (aboutButton));
    button.grabKeyboardFocus();
    // Asking for the focus must have no effect on this button; if it took the focus, the Return
    // sent below would trigger it.
    EXPECT_FALSE (button.hasKeyboardFocus (false));

    for (const auto key : { juce::KeyPress::returnKey, juce::KeyPress::spaceKey })
        peer->handleKeyPress (juce::KeyPress (key));
    // A triggered click is delivered through the message loop, so looking for the box without
    // pumping first would pass even if a key had set one off.
    pumpMessages (200);
    EXPECT_EQ (findAlertWindow(), nullptr);
    // Also catches a box that was opened and had closed again before the search above.
    EXPECT_EQ (recorder.windowsMade, 0);
}

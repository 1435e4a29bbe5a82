#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The face of the panel's rotary knobs: grey bezel, dark body, cream arrow
// pointer. Text boxes and every other component keep the V4 drawing, so the
// colours the editor sets on them stay in charge there.
class SillowLookAndFeel : public juce::LookAndFeel_V4
{
public:
    SillowLookAndFeel();
    ~SillowLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
};

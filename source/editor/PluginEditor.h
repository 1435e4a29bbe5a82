#pragma once

#include "editor/SillowLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <limits>
#include <memory>

class QuorvelSillowAudioProcessor;

class QuorvelSillowAudioProcessorEditor : public juce::AudioProcessorEditor,
                                          public juce::Timer
{
public:
    explicit QuorvelSillowAudioProcessorEditor (QuorvelSillowAudioProcessor&);
    ~QuorvelSillowAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

private:
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    juce::Rectangle<int> panelBounds() const;
    void styleKnob (juce::Slider&);
    void updateControlStates();
    void showAbout();
    void drawLamp (juce::Graphics&, int centreX, int centreY, juce::Colour colour);
    void paintPanel (juce::Graphics&) const;

    // Declared in the order they must be built: the look-and-feel outlives
    // the knobs, and each attachment is destroyed before its knob.
    QuorvelSillowAudioProcessor& processorRef;

    SillowLookAndFeel knobLookAndFeel;

    juce::Slider tapeTypeSlider;
    juce::Slider modeSlider;
    juce::Slider tapeLevelSlider;
    juce::Slider inputGainSlider;
    juce::Slider outputGainSlider;

    juce::Label tapeLevelReadout;
    // What the readout was last given: the tape level, or infinity for
    // SPR 50 LHL; NaN until the first update.
    float shownReadoutValue = std::numeric_limits<float>::quiet_NaN();

    std::unique_ptr<SliderAttachment> tapeTypeAttachment;
    std::unique_ptr<SliderAttachment> modeAttachment;
    std::unique_ptr<SliderAttachment> tapeLevelAttachment;
    std::unique_ptr<SliderAttachment> inputGainAttachment;
    std::unique_ptr<SliderAttachment> outputGainAttachment;

    juce::TextButton aboutButton { "?" };

    juce::ComponentBoundsConstrainer sizeLimits;

    // What paint draws that never changes (surround, face, texture, border,
    // titles, knob captions), rendered once at the screen's pixel scale: the
    // timer repaints thirty times a second, and the texture alone is six
    // hundred blended lines.
    juce::Image panelImage;
    bool panelShowsStereo = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuorvelSillowAudioProcessorEditor)
};

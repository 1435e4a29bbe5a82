#pragma once

#include "helpers/MessageLoop.h"
#include "helpers/ProcessorFixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <gtest/gtest.h>

#include <memory>

namespace editortest
{
    // The panel's flat colours, as the renders must show them.
    inline const juce::Colour surround (0xff141516);
    inline const juce::Colour face (0xffaeb4b8);
    inline const juce::Colour border (0xff656b70);
    inline const juce::Colour lampRing (0xff3c3f42);

    // The editor's children from bottom to top, as it stacks them.
    enum Child
    {
        readout = 0,
        tapeTypeKnob,
        modeKnob,
        tapeLevelKnob,
        inputGainKnob,
        outputGainKnob,
        aboutButton,
        numChildren
    };

    struct EditorFixture
    {
        QuorvelSillowAudioProcessor processor;
        std::unique_ptr<juce::AudioProcessorEditor> editor;

        void open()
        {
            editor.reset (processor.createEditor());
            ASSERT_NE (editor, nullptr);
        }

        juce::Component& child (Child index) const
        {
            return *editor->getChildComponent ((int) index);
        }

        juce::Slider& knob (Child index) const
        {
            auto* slider = dynamic_cast<juce::Slider*> (&child (index));
            jassert (slider != nullptr);
            return *slider;
        }

        juce::Label& readoutLabel() const
        {
            auto* label = dynamic_cast<juce::Label*> (&child (readout));
            jassert (label != nullptr);
            return *label;
        }

        // The editor as the window shows it, children included.
        juce::Image render() const
        {
            return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        }

        // The editor's own drawing alone, what lies under its children.
        juce::Image renderPanelOnly() const
        {
            juce::Image image (juce::Image::ARGB, editor->getWidth(), editor->getHeight(), true);
            juce::Graphics g (image);
            editor->paint (g);
            return image;
        }
    };

    // The text box a knob shows its value in: the label the slider made.
    inline juce::Label* textBoxOf (juce::Slider& slider)
    {
        for (auto* c : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (c))
                return label;
        return nullptr;
    }

    inline int channelDistance (juce::Colour a, juce::Colour b)
    {
        return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()),
                           std::abs ((int) a.getGreen() - (int) b.getGreen()),
                           std::abs ((int) a.getBlue() - (int) b.getBlue()));
    }

    inline float brightness (juce::Colour c)
    {
        return ((float) c.getRed() + (float) c.getGreen() + (float) c.getBlue()) / 3.0f;
    }

    inline ::testing::AssertionResult colourNear (const juce::Image& image, int x, int y, juce::Colour expected, int tolerance)
    {
        const auto actual = image.getPixelAt (x, y);
        if (channelDistance (actual, expected) <= tolerance)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true) << " +/- " << tolerance;
    }

    using testhelpers::pumpMessages;

    // The about box, if one is open.
    inline juce::AlertWindow* findAlertWindow()
    {
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                return alert;
        return nullptr;
    }

    // Pumps the message loop until the about box is open (open) or gone, for
    // up to two seconds; returns the box, if one is open then.
    inline juce::AlertWindow* waitForAlertWindow (bool open)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 2000;
        while ((findAlertWindow() != nullptr) != open && juce::Time::getMillisecondCounter() < deadline)
            pumpMessages (10);
        return findAlertWindow();
    }
}

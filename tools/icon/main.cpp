// quorvel-sillow-icon: the application's menu icon, cut from the panel as
// the editor paints it (the TAPE LEVEL knob on the panel's face), so the icon
// always looks like the product.
//
//   quorvel-sillow-icon OUTPUT_FOLDER
// writes OUTPUT_FOLDER/<size>x<size>/apps/com.quorvel.sillow.png for the
// hicolor theme's sizes.

#include "editor/PluginEditor.h"
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

namespace
{
// The part of the 320 x 620 panel the icon shows: the TAPE LEVEL knob with
// a margin of panel face around it.
const juce::Rectangle<int> knobArea { 122, 314, 76, 76 };
constexpr int sizes[] { 16, 22, 24, 32, 48, 64, 128, 256 };
constexpr float cornerFraction = 0.18f;

// The snapshot with its corners rounded off, as menu icons usually are.
juce::Image roundedIcon (const juce::Image& snapshot)
{
    juce::Image icon (juce::Image::ARGB, snapshot.getWidth(), snapshot.getHeight(), true);
    juce::Graphics g (icon);
    juce::Path outline;
    outline.addRoundedRectangle (icon.getBounds().toFloat(), cornerFraction * (float) icon.getWidth());
    g.reduceClipRegion (outline);
    g.drawImageAt (snapshot, 0, 0);
    return icon;
}
}

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: quorvel-sillow-icon OUTPUT_FOLDER" << std::endl;
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    QuorvelSillowAudioProcessor processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    // Each size is painted at its own scale: the drawing is vector, so every
    // size comes out sharp (and the same on every run, which a package
    // built twice needs).
    for (const auto size : sizes)
    {
        const auto icon = roundedIcon (editor->createComponentSnapshot (knobArea, true, (float) size / (float) knobArea.getWidth()));
        const auto file = folder.getChildFile (juce::String (size) + "x" + juce::String (size) + "/apps/com.quorvel.sillow.png");
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream (file);
        if (! stream.openedOk() || ! juce::PNGImageFormat().writeImageToStream (icon, stream))
        {
            std::cerr << "quorvel-sillow-icon: cannot write " << file.getFullPathName() << std::endl;
            return 1;
        }
    }
    return 0;
}

#include "editor/PluginEditor.h"

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"

#include <limits>

namespace
{
namespace PanelColours
{
    constexpr juce::uint32 surround       = 0xff141516;
    constexpr juce::uint32 face           = 0xffaeb4b8;
    constexpr juce::uint32 textureBright  = 0x12ffffff;
    constexpr juce::uint32 textureDark    = 0x08000000;
    constexpr juce::uint32 textureLight   = 0x06ffffff;
    constexpr juce::uint32 border         = 0xff656b70;
    constexpr juce::uint32 title          = 0xff1b1d1f;
    constexpr juce::uint32 tagLine        = 0xff4a4e52;
    constexpr juce::uint32 lampRing       = 0xff3c3f42;
    constexpr juce::uint32 lampCaption    = 0xff1d1d1d;
    constexpr juce::uint32 signalLit      = 0xff24d66f;
    constexpr juce::uint32 signalUnlit    = 0xff20462f;
    constexpr juce::uint32 tapeLit        = 0xffffc22e;
    constexpr juce::uint32 tapeUnlit      = 0xff6f5b18;
    constexpr juce::uint32 overLit        = 0xffff3b2f;
    constexpr juce::uint32 overUnlit      = 0xff4d1613;
}

namespace ControlColours
{
    constexpr juce::uint32 valueText      = 0xff101010;
    constexpr juce::uint32 valueField     = 0xffeee9dd;
    constexpr juce::uint32 valueOutline   = 0xff656b70;
    constexpr juce::uint32 valueHighlight = 0xffc8c0b0;
    constexpr juce::uint32 button         = 0xff34383c;
    constexpr juce::uint32 buttonOn       = 0xff50565c;
}

constexpr int editorWidth = 320;
constexpr int editorHeight = 620;
constexpr int timerHz = 30;

constexpr int valueBoxWidth = 86;
constexpr int valueBoxHeight = 22;

// Controls that only make sense for PER 528 stay visible but faded while
// SPR 50 LHL is selected, so the panel keeps its shape.
constexpr float inactiveAlpha = 0.38f;

constexpr int panelInset = 12;
constexpr float panelCornerSize = 8.0f;
constexpr float panelBorderThickness = 2.0f;

constexpr int lampRadius = 7;
constexpr int lampRingWidth = 3;
constexpr int lampRowY = 126;

// The three lamps, left to right: SIGNAL, TAPE, OVER. The cached panel draws
// their rings and captions, paint their discs.
struct Lamp
{
    int centreX;
    const char* caption;
    juce::uint32 lit, unlit;
};
constexpr Lamp lamps[] {
    { 75, "SIGNAL", PanelColours::signalLit, PanelColours::signalUnlit },
    { 160, "TAPE", PanelColours::tapeLit, PanelColours::tapeUnlit },
    { 245, "OVER", PanelColours::overLit, PanelColours::overUnlit },
};

constexpr int badgeRightOffset = 70;
constexpr int badgeBottomOffset = 38;

juce::Font boldFont (float height)
{
    return juce::Font (juce::FontOptions (height, juce::Font::bold));
}

juce::Font plainFont (float height)
{
    return juce::Font (juce::FontOptions (height));
}

juce::String decibelText (double value)
{
    return juce::String (value, 1) + " dB";
}

const juce::String& aboutText()
{
    static const juce::String text = juce::StringArray {
        "Measured. Not modeled.",
        "Quorvel Sillow is built from real impulse-response measurements of a particular Quorvel tape recorder.",
        "The original sweep recordings were made around twenty years ago while the machine was being adjusted and restored. "
        "The recorder itself is no longer here, but its measured fingerprint survived.",
        "PER 528 contains several measured tape-level working points. "
        "SPR 50 LHL is a single captured response, using the left channel as the reference for both sides.",
        "RAW plays the measured level as captured. "
        "COMP compensates the IR level so the different working points can be compared more easily.",
        "This is not a generic tape simulator. It is the sillow of one machine.",
        "info: info@quorvel.example",
    }.joinIntoString ("\n\n");
    return text;
}
}

QuorvelSillowAudioProcessorEditor::QuorvelSillowAudioProcessorEditor (QuorvelSillowAudioProcessor& p)
    : juce::AudioProcessorEditor (p), processorRef (p)
{
    // resized() runs inside setSize; every child it places already exists.
    setSize (editorWidth, editorHeight);
    // The panel has one size. Nothing may make the editor smaller than it: a
    // window laying out its content at a size the window manager had not
    // applied yet would otherwise shrink it to nothing. A host may still give
    // it more room, where the panel is drawn centred. The constrainer marks
    // the editor resizable, so it is declared fixed after it: LV2 hosts read
    // ui:noUserResize, VST3 hosts a canResize() of false.
    sizeLimits.setMinimumSize (editorWidth, editorHeight);
    setConstrainer (&sizeLimits);
    setResizable (false, false);
    // paint covers every pixel, so the window behind need not be painted
    // first: without this each 30 Hz repaint also filled the window's
    // background and laid out its title text.
    setOpaque (true);

    styleKnob (tapeTypeSlider);
    styleKnob (modeSlider);
    styleKnob (tapeLevelSlider);
    // The readout below the tape-level knob shows its value instead.
    tapeLevelSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);

    tapeLevelReadout.setJustificationType (juce::Justification::centred);
    tapeLevelReadout.setColour (juce::Label::textColourId, juce::Colour (ControlColours::valueText));
    tapeLevelReadout.setColour (juce::Label::backgroundColourId, juce::Colour (ControlColours::valueField));
    tapeLevelReadout.setColour (juce::Label::outlineColourId, juce::Colour (ControlColours::valueOutline));
    // It overlaps the knob above it; clicks there belong to the knob.
    tapeLevelReadout.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (tapeLevelReadout);

    styleKnob (inputGainSlider);
    styleKnob (outputGainSlider);

    addAndMakeVisible (tapeTypeSlider);
    addAndMakeVisible (modeSlider);
    addAndMakeVisible (tapeLevelSlider);
    addAndMakeVisible (inputGainSlider);
    addAndMakeVisible (outputGainSlider);
    addAndMakeVisible (aboutButton);

    aboutButton.setButtonText ("?");
    aboutButton.setTooltip ("About Quorvel Sillow");
    aboutButton.setColour (juce::TextButton::buttonColourId, juce::Colour (ControlColours::button));
    aboutButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (ControlColours::buttonOn));
    aboutButton.setColour (juce::TextButton::textColourOffId, juce::Colours::whitesmoke);
    aboutButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    aboutButton.onClick = [this] { showAbout(); };
    // Inside a host the keyboard is the host's: a button holding the focus
    // after a click would open the about box on the next Return or space.
    aboutButton.setWantsKeyboardFocus (false);

    auto& tree = processorRef.parameters;
    tapeTypeAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::tapeType, tapeTypeSlider);
    modeAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::mode, modeSlider);
    tapeLevelAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::tapeLevel, tapeLevelSlider);
    inputGainAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::inputGain, inputGainSlider);
    outputGainAttachment = std::make_unique<SliderAttachment> (tree, ParameterIds::outputGain, outputGainSlider);

    // Only after the attachments: making one replaces the slider's text
    // functions with the parameter's own.
    tapeTypeSlider.textFromValueFunction = [] (double v) { return juce::String (v < 0.5 ? "PER528" : "SPR50"); };
    modeSlider.textFromValueFunction = [] (double v) { return juce::String (v < 0.5 ? "RAW" : "COMP"); };
    inputGainSlider.textFromValueFunction = decibelText;
    outputGainSlider.textFromValueFunction = decibelText;

    tapeTypeSlider.updateText();
    modeSlider.updateText();
    inputGainSlider.updateText();
    outputGainSlider.updateText();

    updateControlStates();
    startTimerHz (timerHz);
}

QuorvelSillowAudioProcessorEditor::~QuorvelSillowAudioProcessorEditor()
{
    // No knob may still point at knobLookAndFeel once it is destroyed.
    tapeTypeSlider.setLookAndFeel (nullptr);
    modeSlider.setLookAndFeel (nullptr);
    tapeLevelSlider.setLookAndFeel (nullptr);
    inputGainSlider.setLookAndFeel (nullptr);
    outputGainSlider.setLookAndFeel (nullptr);
}

juce::Rectangle<int> QuorvelSillowAudioProcessorEditor::panelBounds() const
{
    // Centred in more room than it needs; in less, its top-left part shows.
    return { juce::jmax (0, (getWidth() - editorWidth) / 2), juce::jmax (0, (getHeight() - editorHeight) / 2),
             editorWidth, editorHeight };
}

void QuorvelSillowAudioProcessorEditor::resized()
{
    const auto origin = panelBounds().getPosition();
    const auto place = [origin] (juce::Component& child, juce::Rectangle<int> onPanel)
    {
        child.setBounds (onPanel + origin);
    };

    place (tapeTypeSlider, { 20, 186, 140, 92 });
    place (modeSlider, { 160, 186, 140, 92 });
    place (tapeLevelSlider, { 103, 312, 114, 82 });
    place (tapeLevelReadout, { 105, 390, 110, 22 });
    place (inputGainSlider, { 28, 458, 124, 102 });
    place (outputGainSlider, { 168, 458, 124, 102 });
    place (aboutButton, { 16, editorHeight - 36, 28, 24 });
}

void QuorvelSillowAudioProcessorEditor::timerCallback()
{
    updateControlStates();
    // The lamps are painted, not components: a full repaint keeps them current.
    repaint();
}

void QuorvelSillowAudioProcessorEditor::styleKnob (juce::Slider& slider)
{
    slider.setLookAndFeel (&knobLookAndFeel);
    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setColour (juce::Slider::textBoxTextColourId, juce::Colour (ControlColours::valueText));
    slider.setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour (ControlColours::valueField));
    slider.setColour (juce::Slider::textBoxOutlineColourId, juce::Colour (ControlColours::valueOutline));
    slider.setColour (juce::Slider::textBoxHighlightColourId, juce::Colour (ControlColours::valueHighlight));
    slider.setTextBoxIsEditable (false);
}

void QuorvelSillowAudioProcessorEditor::updateControlStates()
{
    const auto tapeType = processorRef.parameters.getRawParameterValue (ParameterIds::tapeType)->load();
    const auto tapeLevel = processorRef.parameters.getRawParameterValue (ParameterIds::tapeLevel)->load();
    const auto per528 = Parameters::isPer528 (tapeType);
    const auto alpha = per528 ? 1.0f : inactiveAlpha;

    tapeTypeSlider.setEnabled (true);
    tapeTypeSlider.setAlpha (1.0f);

    // SPR 50 LHL is a single response: mode and level have nothing to pick.
    modeSlider.setEnabled (per528);
    modeSlider.setAlpha (alpha);
    tapeLevelSlider.setEnabled (per528);
    tapeLevelSlider.setAlpha (alpha);

    // The text is only built when what it shows changed: formatting it on
    // every tick cost more than the rest of the tick's work.
    const auto readoutValue = per528 ? tapeLevel : std::numeric_limits<float>::infinity();
    if (! juce::exactlyEqual (readoutValue, shownReadoutValue))
    {
        shownReadoutValue = readoutValue;
        tapeLevelReadout.setText (per528 ? decibelText (tapeLevel) : juce::String ("SPR"), juce::dontSendNotification);
    }
    // Dimmed only: it takes no input, so there is nothing to disable.
    tapeLevelReadout.setAlpha (alpha);
}

void QuorvelSillowAudioProcessorEditor::showAbout()
{
    // The editor is the box's associated component so that the box takes its
    // scale: inside a plug-in the framework gives a window without one a
    // scale of 1, whatever the host scaled the editor by.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon,
                                            "Quorvel Sillow",
                                            aboutText(),
                                            {},
                                            this,
                                            nullptr);
}

void QuorvelSillowAudioProcessorEditor::paint (juce::Graphics& g)
{
    const auto panel = panelBounds();
    // Room a host gives beyond the panel is surround, never a stretched panel.
    if (panel != getLocalBounds())
        g.fillAll (juce::Colour (PanelColours::surround));

    const auto scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto imageWidth = juce::roundToInt ((float) editorWidth * scale);
    const auto imageHeight = juce::roundToInt ((float) editorHeight * scale);
    const auto stereoBadge = processorRef.getTotalNumInputChannels() > 1;
    if (! panelImage.isValid() || panelImage.getWidth() != imageWidth || panelImage.getHeight() != imageHeight
        || panelShowsStereo != stereoBadge)
    {
        panelShowsStereo = stereoBadge;
        panelImage = juce::Image (juce::Image::RGB, imageWidth, imageHeight, false, juce::SoftwareImageType());
        juce::Graphics panelGraphics (panelImage);
        panelGraphics.addTransform (juce::AffineTransform::scale ((float) imageWidth / (float) editorWidth,
                                                                  (float) imageHeight / (float) editorHeight));
        paintPanel (panelGraphics);
    }
    g.drawImage (panelImage, panel.getX(), panel.getY(), editorWidth, editorHeight, 0, 0, imageWidth, imageHeight);

    // Both level answers are taken before drawing starts, so SIGNAL and OVER
    // describe as nearly the same moment as two separate reads can.
    const auto hasSignal = processorRef.hasInputSignal();
    const auto isOver = processorRef.isInputOver();
    const bool lit[] { hasSignal, processorRef.isIrLoaded(), isOver };

    for (size_t i = 0; i < std::size (lamps); ++i)
        drawLamp (g, panel.getX() + lamps[i].centreX, panel.getY() + lampRowY,
                  juce::Colour (lit[i] ? lamps[i].lit : lamps[i].unlit));
}

// In the panel's own coordinates, whatever room the editor has.
void QuorvelSillowAudioProcessorEditor::paintPanel (juce::Graphics& g) const
{
    const auto width = editorWidth;

    g.fillAll (juce::Colour (PanelColours::surround));

    const auto panel = juce::Rectangle<int> (editorWidth, editorHeight).reduced (panelInset);
    g.setColour (juce::Colour (PanelColours::face));
    g.fillRoundedRectangle (panel.toFloat(), panelCornerSize);

    // Rows count in editor coordinates, so the pattern stays put on screen
    // whatever the inset.
    const auto textureLeft = (float) panel.getX() + 3.0f;
    const auto textureRight = (float) panel.getRight() - 3.0f;
    for (int y = panel.getY() + 2; y < panel.getBottom() - 2; ++y)
    {
        if (y % 5 == 0)
            g.setColour (juce::Colour (PanelColours::textureBright));
        else if (y % 2 == 0)
            g.setColour (juce::Colour (PanelColours::textureDark));
        else
            g.setColour (juce::Colour (PanelColours::textureLight));

        g.drawHorizontalLine (y, textureLeft, textureRight);
    }

    g.setColour (juce::Colour (PanelColours::border));
    g.drawRoundedRectangle (panel.toFloat(), panelCornerSize, panelBorderThickness);

    g.setColour (juce::Colour (PanelColours::title));
    g.setFont (boldFont (27.0f));
    g.drawFittedText ("Quorvel", 24, 24, width - 48, 32, juce::Justification::centred, 1);
    g.setFont (boldFont (23.0f));
    g.drawFittedText ("Sillow", 24, 53, width - 48, 30, juce::Justification::centred, 1);
    g.setFont (plainFont (12.5f));
    g.setColour (juce::Colour (PanelColours::tagLine));
    g.drawFittedText ("Measured. Not modeled.", 24, 84, width - 48, 20, juce::Justification::centred, 1);

    // The knob captions lie clear of the lamps, so drawing them here, before
    // the lamps, gives the same pixels as drawing them after.
    g.setColour (juce::Colour (PanelColours::title));
    g.setFont (boldFont (13.0f));
    g.drawText ("TAPE", 20, 166, 140, 20, juce::Justification::centred, true);
    g.drawText ("LEVEL", 160, 166, 140, 20, juce::Justification::centred, true);
    g.drawText ("TAPE LEVEL", 85, 292, 150, 20, juce::Justification::centred, true);
    g.drawText ("INPUT", 35, 438, 110, 20, juce::Justification::centred, true);
    g.drawText ("OUTPUT", 175, 438, 110, 20, juce::Justification::centred, true);

    // The lamps' rings and captions never change; only the lamp discs,
    // drawn on top of the rings in paint, do.
    for (const auto& lamp : lamps)
    {
        const auto cx = (float) lamp.centreX, cy = (float) lampRowY, outer = (float) (lampRadius + lampRingWidth);
        g.setColour (juce::Colour (PanelColours::lampRing));
        g.fillEllipse (cx - outer, cy - outer, outer * 2.0f, outer * 2.0f);
        g.setColour (juce::Colour (PanelColours::lampCaption));
        g.setFont (boldFont (11.5f));
        g.drawText (lamp.caption, lamp.centreX - 28, lampRowY + 13, 56, 16, juce::Justification::centred, true);
    }

    // The badge tells what the signal path sees, so it follows the inputs;
    // paint renders this image again when that changes.
    g.setColour (juce::Colour (PanelColours::title));
    g.setFont (boldFont (13.0f));
    g.drawText (panelShowsStereo ? "2CH" : "1CH",
                editorWidth - badgeRightOffset, editorHeight - badgeBottomOffset, 44, 20,
                juce::Justification::right, true);
}

void QuorvelSillowAudioProcessorEditor::drawLamp (juce::Graphics& g, int centreX, int centreY, juce::Colour colour)
{
    const auto radius = (float) lampRadius;
    g.setColour (colour);
    g.fillEllipse ((float) centreX - radius, (float) centreY - radius, radius * 2.0f, radius * 2.0f);
}

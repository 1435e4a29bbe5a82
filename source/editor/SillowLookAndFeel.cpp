/*
 * Paints a rotary slider as a round knob with a pointer, working outwards from one body radius and
 * one centre taken from the area it is handed. The layers go down back to front, each opaque one
 * covering part of those before it. Nothing is kept between calls, so the editor can share one
 * instance among its knobs. The slider itself is not consulted: a disabled knob looks different
 * only through the alpha the editor sets on it.
 */
#include "editor/SillowLookAndFeel.h"

namespace
{
namespace KnobColours
{
    constexpr juce::uint32 bezel          = 0xff7f8589;
    constexpr juce::uint32 body           = 0xff2a2c2f;
    constexpr juce::uint32 bodyOutline    = 0xff111214;
    constexpr juce::uint32 pointerFill    = 0xffd8d0bd;
    constexpr juce::uint32 pointerOutline = 0xff050505;
    constexpr juce::uint32 centreCap      = 0xff3b3f43;
}

// Everything below scales with the body radius, so one drawing serves the
// large tape-type knobs and the smaller tape-level knob alike.
constexpr float bodyRadiusFactor = 0.42f;
// In pixels, like the bezel width and both outline thicknesses, so these stay the same at every
// knob size; the other values are multiples of the radius.
constexpr float boundsInset = 8.0f;
constexpr float bezelWidth = 6.0f;
constexpr float bodyOutlineThickness = 2.0f;
constexpr float pointerTipY = -0.88f;
constexpr float pointerShoulderX = 0.23f;
constexpr float pointerShoulderY = -0.18f;
constexpr float pointerTailY = 0.10f;
constexpr float pointerOutlineThickness = 1.2f;
// Must stay half of the diameter factor below, or the cap sits off centre.
constexpr float centreCapRadiusFactor = 0.18f;
constexpr float centreCapDiameterFactor = 0.36f;
}

SillowLookAndFeel::SillowLookAndFeel() = default;

SillowLookAndFeel::~SillowLookAndFeel() = default;

void SillowLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPosProportional, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider&)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (boundsInset);
    // The shorter side decides, so the knob stays round: a 140 by 70 area leaves 124 by 54, giving
    // r = 22.68.
    const auto r = juce::jmin (bounds.getWidth(), bounds.getHeight()) * bodyRadiusFactor;
    const auto centre = bounds.getCentre();
    const auto cx = centre.x;
    const auto cy = centre.y;
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    // Reaches past the inset bounds but stays inside the full area, since 0.42 of the side plus 6
    // is less than half the side plus 8.
    const auto bezelRadius = r + bezelWidth;
    g.setColour (juce::Colour (KnobColours::bezel));
    g.fillEllipse (cx - bezelRadius, cy - bezelRadius, bezelRadius * 2.0f, bezelRadius * 2.0f);

    g.setColour (juce::Colour (KnobColours::body));
    g.fillEllipse (cx - r, cy - r, r * 2.0f, r * 2.0f);

    g.setColour (juce::Colour (KnobColours::bodyOutline));
    g.drawEllipse (cx - r, cy - r, r * 2.0f, r * 2.0f, bodyOutlineThickness);

    // Built pointing straight up around the origin, then turned and moved:
    // with y downwards a positive angle turns it clockwise on screen.
    juce::Path pointer;
    pointer.startNewSubPath (0.0f, pointerTipY * r);
    pointer.lineTo (pointerShoulderX * r, pointerShoulderY * r);
    pointer.lineTo (0.0f, pointerTailY * r);
    pointer.lineTo (-pointerShoulderX * r, pointerShoulderY * r);
    pointer.closeSubPath();
    // Rotation has to come first; after the move it would swing the pointer around the origin
    // instead of the knob's centre.
    pointer.applyTransform (juce::AffineTransform::rotation (angle).translated (cx, cy));

    g.setColour (juce::Colour (KnobColours::pointerFill));
    g.fillPath (pointer);

    g.setColour (juce::Colour (KnobColours::pointerOutline));
    g.strokePath (pointer, juce::PathStrokeType (pointerOutlineThickness));

    // The cap hides where the pointer's tail meets the body's centre.
    const auto capOffset = centreCapRadiusFactor * r;
    const auto capSize = centreCapDiameterFactor * r;
    g.setColour (juce::Colour (KnobColours::centreCap));
    g.fillEllipse (cx - capOffset, cy - capOffset, capSize, capSize);
}

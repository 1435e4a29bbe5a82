// Renders the editor with its children, as the window shows it, and checks
// the pixels against the panel's drawing: colours, texture rows, lamps, knob
// pointers, dimming and text.

#include "editor/EditorTestSupport.h"

#include <cmath>
#include <vector>

using namespace editortest;
using testhelpers::setPlainValue;

namespace
{
// The pointer's colour as creamNear looks for it, with up to 20 steps of channel distance allowed
// because the sampled pixels may be blended with what lies next to them.
const juce::Colour pointerCream (0xffd8d0bd);

// The leading byte is the alpha, so each line is a faint overlay and not a colour of its own: 0x12
// is 18/255 of white, 0x08 is 8/255 of black and 0x06 is 6/255 of white. Tests lay them over the
// face with overlaidWith before comparing.
const juce::Colour textureBright (0x12ffffff);
const juce::Colour textureDark (0x08000000);
const juce::Colour textureLight (0x06ffffff);

// Component opacity is kept in steps of 1/255.
constexpr float dimmedAlpha = 97.0f / 255.0f;

// Tests on this fixture start with the editor already open on the processor's initial state. A
// test that needs other processor state must change it in its body and render again, or use a
// fixture that leaves open() to the test.
class EditorRenderingTest : public ::testing::Test, protected EditorFixture
{
protected:
    void SetUp() override { open(); }
};

TEST_F (EditorRenderingTest, SurroundAndBorderFrameThePanel)
{
    // One render serves all the points below, and they hold only at this size, so the size is
    // asserted first and stops the test if it is off.
    const auto image = render();
    ASSERT_EQ (image.getWidth(), 320);
    ASSERT_EQ (image.getHeight(), 620);

    struct Point { int x, y; juce::Colour colour; const char* where; };
    // The points mirror each other about the middle of the 320 by 620 image: column 11 pairs with
    // 319 - 11 = 308, and row 12 with 619 - 12 = 607. A border shifted by one pixel therefore
    // fails on at least one side.
    const Point points[] {
        { 2, 2, surround, "top-left corner" },
        { 317, 617, surround, "bottom-right corner" },
        { 5, 300, surround, "left margin" },
        { 314, 300, surround, "right margin" },
        { 160, 3, surround, "top margin" },
        { 160, 616, surround, "bottom margin" },
        { 160, 11, border, "top border, outer row" },
        { 160, 12, border, "top border, inner row" },
        { 160, 607, border, "bottom border, inner row" },
        { 160, 608, border, "bottom border, outer row" },
        { 11, 300, border, "left border" },
        { 12, 300, border, "left border" },
        { 307, 300, border, "right border" },
        { 308, 300, border, "right border" },
    };

    for (const auto& p : points)
        EXPECT_TRUE (colourNear (image, p.x, p.y, p.colour, 1)) << p.where;
}

TEST_F (EditorRenderingTest, TextureRowsFollowTheirRowNumberInEditorCoordinates)
{
    const auto image = render();

    // Rows 13 and 606 lie inside the panel but outside the texture.
    struct Row { int x, y; juce::Colour line; bool textured; };
    // The expected line follows from y counted from the top of the editor: multiples of 5 are
    // bright, the other even rows dark and the other odd rows light. Row 20 is even too, yet
    // bright, so the multiple of 5 wins. Counting from the texture's first row, 14, would shift
    // the whole pattern.
    const Row rows[] {
        { 160, 13, {}, false },
        { 160, 14, textureDark, true },
        { 160, 15, textureBright, true },
        { 160, 16, textureDark, true },
        { 160, 17, textureLight, true },
        { 160, 18, textureDark, true },
        { 160, 19, textureLight, true },
        { 160, 20, textureBright, true },
        { 160, 21, textureLight, true },
        { 20, 300, textureBright, true },
        { 20, 301, textureLight, true },
        { 20, 302, textureDark, true },
        { 160, 604, textureDark, true },
        { 160, 605, textureBright, true },
        { 160, 606, {}, false },
    };

    for (const auto& row : rows)
    {
        // Untextured rows must be the face exactly: the faintest texture line
        // moves a channel by a single step.
        const auto expected = row.textured ? face.overlaidWith (row.line) : face;
        EXPECT_TRUE (colourNear (image, row.x, row.y, expected, row.textured ? 1 : 0)) << "row " << row.y;
    }

    // The difference a dark and a bright row make side by side, the
    // stripes one actually sees.
    EXPECT_GT (brightness (image.getPixelAt (160, 15)) - brightness (image.getPixelAt (160, 14)), 8.0f);
    // Row 22 is even and no multiple of 5, so it is dark. Over a grey face of level F, the bright
    // and dark overlays lie about 18 - 10F/255 apart, for example 10.2 at F = 200, which leaves
    // room above the limit of 8.
    EXPECT_GT (brightness (image.getPixelAt (200, 20)) - brightness (image.getPixelAt (200, 22)), 8.0f);
}

TEST_F (EditorRenderingTest, TextureSpansFromThreePixelsInsideTheLeftEdgeToThreeInsideTheRight)
{
    const auto image = render();
    // A bright row is used because its overlay is the strongest of the three, so a column that
    // gains or loses the texture stands out most.
    const auto brightRow = face.overlaidWith (textureBright);

    // Columns 14 and 305 are the nearest ones without texture and must equal the face with no
    // tolerance. Columns 15 and 304 are the first and last textured ones, so each end is pinned to
    // a single pixel.
    EXPECT_TRUE (colourNear (image, 14, 20, face, 0));
    EXPECT_TRUE (colourNear (image, 15, 20, brightRow, 1));
    EXPECT_TRUE (colourNear (image, 304, 20, brightRow, 1));
    EXPECT_TRUE (colourNear (image, 305, 20, face, 0));
}

// One processor state and the lamps it must light. The expected states are written out by hand and
// not computed, so the test does not repeat the editor's own conditions.
struct LampCase
{
    float peakDb;
    bool irLoaded;
    bool signalLit, tapeLit, overLit;
};

// GoogleTest finds this overload through the type's namespace and uses it to describe the
// parameter, where it would otherwise print the raw bytes of the struct.
void PrintTo (const LampCase& c, std::ostream* os)
{
    *os << "peak " << c.peakDb << " dB, " << (c.irLoaded ? "response loaded" : "no response");
}

// Unlike EditorRenderingTest this fixture has no SetUp that opens the editor, so the test can set
// the processor's state first and the very first paint already has to show it.
class LampTest : public ::testing::TestWithParam<LampCase>, protected EditorFixture
{
};

TEST_P (LampTest, LampsShowTheProcessorStateAtEachPaint)
{
    const auto& c = GetParam();
    processor.inputPeakDb = c.peakDb;
    processor.irLoaded = c.irLoaded;
    open();
    const auto image = render();

    // All three lamps are centred on row 126 and stand 85 pixels apart, with TAPE on the middle of
    // the 320 pixel width.
    struct Lamp { const char* name; int cx; bool lit; juce::Colour on, off; };
    const Lamp lamps[] {
        { "SIGNAL", 75, c.signalLit, juce::Colour (0xff24d66f), juce::Colour (0xff20462f) },
        { "TAPE", 160, c.tapeLit, juce::Colour (0xffffc22e), juce::Colour (0xff6f5b18) },
        { "OVER", 245, c.overLit, juce::Colour (0xffff3b2f), juce::Colour (0xff4d1613) },
    };

    for (const auto& lamp : lamps)
    {
        EXPECT_TRUE (colourNear (image, lamp.cx, 126, lamp.lit ? lamp.on : lamp.off, 1)) << lamp.name << (lamp.lit ? " lit" : " unlit");
        // The ring: between the lamp's edge (radius 7) and the disc's (10).
        EXPECT_TRUE (colourNear (image, lamp.cx, 117, lampRing, 1)) << lamp.name << " ring";
        // Pixel centres lie half a pixel past their index. Taking the lamp's centre as (cx, 126),
        // this pixel is 8.5 to the right and the one before it 8.5 above, both well inside the
        // ring between 7 and 10.
        EXPECT_TRUE (colourNear (image, lamp.cx + 8, 126, lampRing, 1)) << lamp.name << " ring";
    }
}

// The peaks sit on both sides of each limit, and the limits are exclusive: SIGNAL is dark at -60
// and lit at -59.9, OVER is dark at 3.0 and lit at 3.1. The loaded flag alone decides TAPE,
// whatever the peak.
INSTANTIATE_TEST_SUITE_P (PeakAndLoadStates, LampTest, ::testing::Values (
    LampCase { -100.0f, false, false, false, false },
    LampCase { -60.0f, true, false, true, false },
    LampCase { -59.9f, false, true, false, false },
    LampCase { 3.0f, true, true, true, false },
    LampCase { 3.1f, false, true, false, true },
    LampCase { 24.0f, true, true, true, true }));

// The same open editor is painted in two states, with nothing but the processor's fields changed
// in between. A lamp colour kept from an earlier paint would survive into the second image and
// fail here.
TEST_F (EditorRenderingTest, LampsFollowTheProcessorWithoutReopening)
{
    processor.inputPeakDb = 6.0f;
    processor.irLoaded = true;
    auto image = render();
    EXPECT_TRUE (colourNear (image, 75, 126, juce::Colour (0xff24d66f), 1));
    EXPECT_TRUE (colourNear (image, 245, 126, juce::Colour (0xffff3b2f), 1));

    processor.inputPeakDb = -100.0f;
    processor.irLoaded = false;
    image = render();
    EXPECT_TRUE (colourNear (image, 75, 126, juce::Colour (0xff20462f), 1));
    EXPECT_TRUE (colourNear (image, 160, 126, juce::Colour (0xff6f5b18), 1));
    EXPECT_TRUE (colourNear (image, 245, 126, juce::Colour (0xff4d1613), 1));
}

// Where a knob's pointer must be: its rotary area is what the framework
// lays out for the slider; the body radius is 0.42 of the area's smaller
// side after an 8 pixel inset.
struct KnobGeometry
{
    // In the editor's coordinates, so it can index the rendered image directly.
    juce::Point<float> centre;
    float radius;
};

KnobGeometry knobGeometry (juce::Slider& slider)
{
    // The layout gives bounds relative to the slider, so they are moved by the slider's position
    // before the inset is taken.
    const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds
                          .translated (slider.getX(), slider.getY())
                          .toFloat()
                          .reduced (8.0f);
    // For a rotary area of 100 by 80, the inset leaves 84 by 64 and the radius is 0.42 * 64 =
    // 26.88.
    return { area.getCentre(), juce::jmin (area.getWidth(), area.getHeight()) * 0.42f };
}

// A point on the pointer's axis, 0.55 of the radius out, where the arrow is
// still several pixels wide.
juce::Point<int> pointerSample (const KnobGeometry& knob, float angle)
{
    const auto distance = 0.55f * knob.radius;
    // Rotary angles run clockwise from twelve o'clock, hence sine for x and minus cosine for y:
    // angle 0 gives a point straight above the centre, a quarter turn one to its right. Rounding
    // down picks the pixel that contains the point, which a cast would not do for negative values.
    return { (int) std::floor (knob.centre.x + distance * std::sin (angle)),
             (int) std::floor (knob.centre.y - distance * std::cos (angle)) };
}

// Searches a square of 2 * reach + 1 pixels a side, so 9 pixels for a reach of 1 and 49 for 3. The
// point must lie at least reach pixels inside the image for the whole square to be on it.
bool creamNear (const juce::Image& image, juce::Point<int> p, int reach)
{
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx)
            if (channelDistance (image.getPixelAt (p.x + dx, p.y + dy), pointerCream) <= 20)
                return true;
    return false;
}

// The proportion is stated by hand, not asked of the slider, so a changed range or skew shows up
// as a pointer at the wrong angle.
struct PointerCase
{
    Child knob;
    const char* parameterId;
    float value;
    float proportion;
};

void PrintTo (const PointerCase& c, std::ostream* os)
{
    *os << c.parameterId << " at " << c.value;
}

class KnobPointerTest : public ::testing::TestWithParam<PointerCase>, protected EditorFixture
{
};

TEST_P (KnobPointerTest, PointerAimsAtTheAngleOfTheValue)
{
    const auto& c = GetParam();
    open();
    setPlainValue (processor, c.parameterId, c.value);
    auto& slider = knob (c.knob);
    // Checks that the parameter's new value has reached the slider. Without this, a value that
    // never arrived would look like a pointer drawn wrongly.
    ASSERT_NEAR (slider.getValue(), c.value, 1.0e-4);

    const auto image = render();
    const auto geometry = knobGeometry (slider);
    const auto rotary = slider.getRotaryParameters();
    // Linear between the slider's own end angles. With a start of 1.2 pi and an end of 2.8 pi, for
    // example, proportion 0.5 gives 2 pi, which is straight up.
    const auto angleAt = [&] (float p) { return rotary.startAngleRadians + p * (rotary.endAngleRadians - rotary.startAngleRadians); };

    EXPECT_TRUE (creamNear (image, pointerSample (geometry, angleAt (c.proportion)), 1))
        << "no pointer at proportion " << c.proportion;

    // Wherever else the pointer could be, it is not.
    for (const auto other : { 0.0f, 0.5f, 1.0f })
    {
        // Leaves out the position the pointer is meant to have. The other two are searched with a
        // reach of 3 instead of 1, which makes the check for absence stricter than the one for
        // presence.
        if (std::abs (other - c.proportion) > 0.2f)
        {
            EXPECT_FALSE (creamNear (image, pointerSample (geometry, angleAt (other)), 3))
                << "pointer also found at proportion " << other;
        }
    }
}

// Both ends of every knob, and the middle for those with a continuous range: -18 is halfway from
// -36 to 0, and 0 halfway from -24 to 24.
INSTANTIATE_TEST_SUITE_P (EveryKnobAtItsEnds, KnobPointerTest, ::testing::Values (
    PointerCase { tapeTypeKnob, ParameterIds::tapeType, 0.0f, 0.0f },
    PointerCase { tapeTypeKnob, ParameterIds::tapeType, 1.0f, 1.0f },
    PointerCase { modeKnob, ParameterIds::mode, 0.0f, 0.0f },
    PointerCase { modeKnob, ParameterIds::mode, 1.0f, 1.0f },
    PointerCase { tapeLevelKnob, ParameterIds::tapeLevel, -36.0f, 0.0f },
    PointerCase { tapeLevelKnob, ParameterIds::tapeLevel, 0.0f, 1.0f },
    PointerCase { tapeLevelKnob, ParameterIds::tapeLevel, -18.0f, 0.5f },
    PointerCase { inputGainKnob, ParameterIds::inputGain, -24.0f, 0.0f },
    PointerCase { inputGainKnob, ParameterIds::inputGain, 24.0f, 1.0f },
    PointerCase { inputGainKnob, ParameterIds::inputGain, 0.0f, 0.5f },
    PointerCase { outputGainKnob, ParameterIds::outputGain, -24.0f, 0.0f },
    PointerCase { outputGainKnob, ParameterIds::outputGain, 24.0f, 1.0f }));

TEST_F (EditorRenderingTest, KnobFaceStaysInsideItsRotaryArea)
{
    // The bezel is the knob's outermost ring; its colour must reach close to
    // the smaller side's edges and never cross them.
    const auto image = render();
    const juce::Colour bezel (0xff7f8589);

    for (auto index : { tapeTypeKnob, modeKnob, tapeLevelKnob, inputGainKnob, outputGainKnob })
    {
        auto& slider = knob (index);
        const auto area = slider.getLookAndFeel().getSliderLayout (slider).sliderBounds.translated (slider.getX(), slider.getY());
        const auto geometry = knobGeometry (slider);
        // The bezel's outer edge lies 6 pixels beyond the body. For a rotary area of 100 by 100
        // the body's radius is 0.42 * 84 = 35.28, so the bezel ends at 41.28, within the 50
        // available.
        const auto bezelRadius = geometry.radius + 6.0f;
        EXPECT_LE (bezelRadius, (float) juce::jmin (area.getWidth(), area.getHeight()) / 2.0f);

        const auto cx = (int) std::floor (geometry.centre.x);
        const auto cy = (int) std::floor (geometry.centre.y);
        // Samples are kept clear of the blended edge. With a bezel radius of 41.28, the inner one
        // lies 38 pixels from the centre, on the ring, and the outer one 43 pixels away, past it.
        const auto inside = (int) std::floor (bezelRadius - 3.0f);
        const auto outside = (int) std::ceil (bezelRadius + 1.5f);
        EXPECT_TRUE (colourNear (image, cx, cy - inside, bezel, 2)) << "knob " << (int) index << " bezel top";
        EXPECT_TRUE (colourNear (image, cx - inside, cy, bezel, 2)) << "knob " << (int) index << " bezel left";
        EXPECT_GT (channelDistance (image.getPixelAt (cx, cy - outside), bezel), 20) << "knob " << (int) index << " above the bezel";
        // The body, between the pointer's tail and the bezel, straight down.
        EXPECT_TRUE (colourNear (image, cx, cy + (int) (0.6f * geometry.radius), juce::Colour (0xff2a2c2f), 2))
            << "knob " << (int) index << " body";
    }
}

TEST_F (EditorRenderingTest, SprDimsModeLevelAndReadoutOverThePanel)
{
    // Both pictures must be taken before the tape type changes: this one shows the controls at
    // full opacity, the next what lies beneath them. The dimmed picture is predicted from the two.
    const auto per528 = render();
    const auto background = renderPanelOnly();

    setPlainValue (processor, ParameterIds::tapeType, 1.0f);
    // Fires the editor's timer by hand, so that what it updates there is done before the render
    // without waiting for the message loop. The cast to a reference throws if the editor is no
    // timer, which fails the test.
    dynamic_cast<juce::Timer&> (*editor).timerCallback();
    const auto spr = render();

    // Counts the mismatches and reports once per area, so that a wrong opacity gives one message
    // and not one for each pixel.
    const auto checkDimmed = [&] (juce::Rectangle<int> area, const char* name)
    {
        int mismatches = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto full = per528.getPixelAt (x, y);
                const auto under = background.getPixelAt (x, y);
                // Opacity moves each channel 97/255 of the way from the panel to the control. A
                // control at 40 over a panel at 200 must come out near 200 - 160 * 0.38 = 139. The
                // distance of 3 allowed below covers rounding in the blending.
                const auto expected = under.interpolatedWith (full, dimmedAlpha);
                if (channelDistance (spr.getPixelAt (x, y), expected) > 3)
                    ++mismatches;
            }
        EXPECT_EQ (mismatches, 0) << name;

    };

    // The knob faces; the framework greys a disabled text box on its own.
    auto& modeSlider = knob (modeKnob);
    checkDimmed (modeSlider.getLookAndFeel().getSliderLayout (modeSlider).sliderBounds + modeSlider.getPosition(), "mode knob face");
    checkDimmed (child (tapeLevelKnob).getBounds(), "tape level knob");
    // The readout's field away from its text, which changes to "SPR".
    checkDimmed ({ 107, 392, 20, 18 }, "readout field");

    // And the dimming is visible: the mode knob's body becomes much lighter.
    const auto geometry = knobGeometry (knob (modeKnob));
    // This is the body colour checked in the knob face test, around 44 in brightness. Over a panel
    // at 180, dimming raises it by 158/255 of the difference of 136, about 84, so the limit of 60
    // is passed with room to spare.
    const auto bodyPoint = juce::Point<int> ((int) geometry.centre.x, (int) (geometry.centre.y + 0.6f * geometry.radius));
    EXPECT_GT (brightness (spr.getPixelAt (bodyPoint.x, bodyPoint.y)) - brightness (per528.getPixelAt (bodyPoint.x, bodyPoint.y)), 60.0f);

    // Everything the tape type does not govern looks the same.
    for (auto index : { inputGainKnob, outputGainKnob, aboutButton })
    {
        // The child's full bounds are compared with no tolerance, text boxes included, since both
        // renders should draw these controls identically.
        const auto area = child (index).getBounds();
        int changed = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (spr.getPixelAt (x, y) != per528.getPixelAt (x, y))
                    ++changed;
        EXPECT_EQ (changed, 0) << "child " << (int) index;
    }
}

// Text is compared by its ink: the pixels at least half covered by the
// glyphs. The reference is the same text drawn black on white with the font
// the panel uses, in a box of the same size and justification.
struct TextItem
{
    const char* text;
    // In the editor's coordinates. The reference uses only its size, the panel's picture its
    // position too.
    juce::Rectangle<int> box;
    float height;
    bool bold;
    // Chooses between drawFittedText and drawText, which may place or squeeze the same text
    // differently, so it has to match the call the panel makes for this item.
    bool fitted;
    juce::Justification justification;
    // Used for the threshold in panelInk and for the final colour check. The reference is always
    // black on white.
    juce::Colour colour;
};

// Returns one flag per pixel, row by row from the top left. panelInk uses the same order, so equal
// indexes mean equal places in the box.
std::vector<bool> referenceInk (const TextItem& item)
{
    juce::Image image (juce::Image::ARGB, item.box.getWidth(), item.box.getHeight(), true);
    {
        // The inner scope ends the Graphics object before any pixel is read, so the drawing is
        // finished by then.
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        g.setColour (juce::Colours::black);
        g.setFont (item.bold ? juce::Font (juce::FontOptions (item.height, juce::Font::bold))
                             : juce::Font (juce::FontOptions (item.height)));
        if (item.fitted)
            g.drawFittedText (item.text, image.getBounds(), item.justification, 1);
        else
            g.drawText (item.text, image.getBounds(), item.justification, true);
    }

    // Black on white turns coverage straight into brightness: a half covered pixel comes out at
    // 127.5, so anything darker counts as ink.
    std::vector<bool> ink;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            ink.push_back (brightness (image.getPixelAt (x, y)) < 127.5f);
    return ink;
}

// Reads only the item's box and colour, never its text, so it can be compared with references for
// different texts. The box must contain nothing else that is dark, or that would count as ink as
// well.
std::vector<bool> panelInk (const juce::Image& image, const TextItem& item)
{
    std::vector<bool> ink;
    for (int y = item.box.getY(); y < item.box.getBottom(); ++y)
    {
        // Half way between the text colour and the face as the texture
        // shades this row (its brightest pixel: the text is darker and leaves
        // a margin in every row of its box), so that the texture cannot tip
        // edge pixels at nearly half coverage one way or the other.
        auto rowFace = 0.0f;
        for (int x = item.box.getX(); x < item.box.getRight(); ++x)
            rowFace = juce::jmax (rowFace, brightness (image.getPixelAt (x, y)));
        // A row whose brightest pixel is 180, with text of brightness 30, gets a threshold of 105.
        // A fixed limit such as 127.5 would not mean half coverage here, since the face is not
        // white.
        const auto threshold = (rowFace + brightness (item.colour)) / 2.0f;
        for (int x = item.box.getX(); x < item.box.getRight(); ++x)
            ink.push_back (brightness (image.getPixelAt (x, y)) < threshold);
    }
    return ink;
}

int inkCount (const std::vector<bool>& ink) { return (int) std::count (ink.begin(), ink.end(), true); }

// Counts ink missing from either side, so text that is shifted, absent or wrong all adds up. Both
// vectors must have the same length, which holds when they come from boxes of the same size.
int differences (const std::vector<bool>& a, const std::vector<bool>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

// A few pixels on glyph edges, at almost exactly half coverage, may round
// either way once drawn over the face.
int allowedDifferences (const std::vector<bool>& reference) { return juce::jmax (3, inkCount (reference) / 20); }

TEST_F (EditorRenderingTest, TitlesCaptionsAndLampLabelsSitInTheirBoxes)
{
    const auto image = render();
    const auto centred = juce::Justification::centred;
    const juce::Colour dark (0xff1b1d1f), tag (0xff4a4e52), lampCaption (0xff1d1d1d);

    // The boxes are tied to the rest of the layout: each lamp label is 56 wide and centred under
    // its lamp, for example 47 + 28 = 75 for SIGNAL. TAPE appears twice, as a lamp label and as a
    // knob's caption, in different sizes.
    const TextItem items[] {
        { "Quorvel", { 24, 24, 272, 32 }, 27.0f, true, true, centred, dark },
        { "Sillow", { 24, 53, 272, 30 }, 23.0f, true, true, centred, dark },
        { "Measured. Not modeled.", { 24, 84, 272, 20 }, 12.5f, false, true, centred, tag },
        { "SIGNAL", { 47, 139, 56, 16 }, 11.5f, true, false, centred, lampCaption },
        { "TAPE", { 132, 139, 56, 16 }, 11.5f, true, false, centred, lampCaption },
        { "OVER", { 217, 139, 56, 16 }, 11.5f, true, false, centred, lampCaption },
        { "TAPE", { 20, 166, 140, 20 }, 13.0f, true, false, centred, dark },
        { "LEVEL", { 160, 166, 140, 20 }, 13.0f, true, false, centred, dark },
        { "TAPE LEVEL", { 85, 292, 150, 20 }, 13.0f, true, false, centred, dark },
        { "INPUT", { 35, 438, 110, 20 }, 13.0f, true, false, centred, dark },
        { "OUTPUT", { 175, 438, 110, 20 }, 13.0f, true, false, centred, dark },
    };

    for (const auto& item : items)
    {
        const auto expected = referenceInk (item);
        const auto actual = panelInk (image, item);
        // Guards the comparison itself: if the reference came out blank, an equally blank panel
        // would agree with it.
        ASSERT_GT (inkCount (expected), 10) << item.text;
        // The allowance grows with the text but never falls below 3: 200 ink pixels allow 200 / 20
        // = 10 differences, while 40 would give 2 and so allow 3.
        EXPECT_LE (differences (expected, actual), allowedDifferences (expected))
            << "\"" << item.text << "\" at " << item.box.toString() << ": " << inkCount (actual) << " ink pixels, expected "
            << inkCount (expected);

        // Its colour: the darkest pixel of the text is the text colour.
        auto darkest = juce::Colours::white;
        for (int y = item.box.getY(); y < item.box.getBottom(); ++y)
            for (int x = item.box.getX(); x < item.box.getRight(); ++x)
                if (brightness (image.getPixelAt (x, y)) < brightness (darkest))
                    darkest = image.getPixelAt (x, y);
        // Works because the text is the darkest thing in its box. The few steps allowed are for
        // thin strokes that may not cover any pixel completely.
        EXPECT_LE (channelDistance (darkest, item.colour), 6) << item.text << " darkest pixel " << darkest.toDisplayString (true);
    }
}

struct BadgeCase
{
    int inputs;
    int outputs;
    const char* expected;
    // The text the badge must not show, used to prove that the comparison can tell the two apart.
    const char* other;
};

void PrintTo (const BadgeCase& c, std::ostream* os)
{
    *os << c.inputs << " in, " << c.outputs << " out";
}

class ChannelBadgeTest : public ::testing::TestWithParam<BadgeCase>, protected EditorFixture
{
};

juce::AudioChannelSet channelSet (int channels)
{
    // A count of 0 stands for a bus that is switched off, which is how the case without inputs is
    // built.
    return channels == 0 ? juce::AudioChannelSet::disabled() : juce::AudioChannelSet::canonicalChannelSet (channels);
}

TEST_P (ChannelBadgeTest, BadgeNamesTheInputChannelCount)
{
    const auto& c = GetParam();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (channelSet (c.inputs));
    layout.outputBuses.add (channelSet (c.outputs));
    // The layout is set before the editor opens, and a refusal stops the test, since the badge
    // would otherwise be judged against a layout that is not in force.
    ASSERT_TRUE (processor.setBusesLayout (layout));
    ASSERT_EQ (processor.getTotalNumInputChannels(), c.inputs);
    open();

    const auto image = render();
    const auto item = [&] (const char* text)
    {
        // Both texts share one box, font and right alignment, so the closing letters fall in the
        // same place and the difference comes down to the digit.
        return TextItem { text, { 250, 582, 44, 20 }, 13.0f, true, false, juce::Justification::right, juce::Colour (0xff1b1d1f) };
    };
    const auto actual = panelInk (image, item (c.expected));
    const auto expected = referenceInk (item (c.expected));
    const auto wrong = referenceInk (item (c.other));

    // The two texts must be told apart at all for the check to mean anything.
    ASSERT_GT (differences (expected, wrong), 10);
    EXPECT_LE (differences (expected, actual), allowedDifferences (expected));
    // Being close to the right text is not enough, as the two share most of their ink. The picture
    // must also be clearly away from the wrong one.
    EXPECT_GT (differences (wrong, actual), 10);
}

// Unequal layouts show that the outputs have no influence: 1 in and 2 out still reads 1CH. With no
// inputs at all the badge reads 1CH as well, not 0CH.
INSTANTIATE_TEST_SUITE_P (BusLayouts, ChannelBadgeTest, ::testing::Values (
    BadgeCase { 1, 1, "1CH", "2CH" },
    BadgeCase { 2, 2, "2CH", "1CH" },
    BadgeCase { 0, 2, "1CH", "2CH" },
    BadgeCase { 1, 2, "1CH", "2CH" },
    BadgeCase { 2, 1, "2CH", "1CH" }));

TEST_F (EditorRenderingTest, BadgeFollowsALayoutChangeWhileOpen)
{
    // The editor stays open through both layout changes, so the second picture can only differ if
    // the badge is drawn from the current channel count.
    testhelpers::setChannels (processor, 1);
    const auto mono = render();
    testhelpers::setChannels (processor, 2);
    const auto stereo = render();

    int changed = 0;
    // The same 44 by 20 box as in the badge test above. Only a change is asked for here; which
    // text belongs to which layout is settled there.
    for (int y = 582; y < 602; ++y)
        for (int x = 250; x < 294; ++x)
            changed += mono.getPixelAt (x, y) != stereo.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (changed, 10);
}
}

// The editor where a host does not keep to its size and scale: given more
// room than the panel (Ardour widens it to its toolbar) or less, scaled by 2
// (drawn with twice the pixels, not pixel-doubled), and the about box,
// which must follow the editor's scale.

#include "editor/EditorTestSupport.h"

#include <functional>

using namespace editortest;

namespace
{
const juce::Colour tapeLampUnlit (0xff6f5b18);

constexpr int panelWidth = 320;
constexpr int panelHeight = 620;

// Aligned 2x2 blocks whose four pixels are not all alike: an image drawn at
// 1x and then pixel-doubled has none, one drawn at 2x has them along every
// edge of its text and knobs.
int nonUniformBlocks (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y + 1 < image.getHeight(); y += 2)
        for (int x = 0; x + 1 < image.getWidth(); x += 2)
        {
            const auto first = image.getPixelAt (x, y).getARGB();
            if (image.getPixelAt (x + 1, y).getARGB() != first || image.getPixelAt (x, y + 1).getARGB() != first
                || image.getPixelAt (x + 1, y + 1).getARGB() != first)
                ++count;
        }
    return count;
}

juce::Image pixelDoubled (const juce::Image& image)
{
    juce::Image doubled (juce::Image::ARGB, image.getWidth() * 2, image.getHeight() * 2, false);
    for (int y = 0; y < doubled.getHeight(); ++y)
        for (int x = 0; x < doubled.getWidth(); ++x)
            doubled.setPixelAt (x, y, image.getPixelAt (x / 2, y / 2));
    return doubled;
}

// Pixels of `image` that are not `expected`'s pixel at the same place less
// `offset` or, where `expected` has none, not `outside`. The knobs' edges,
// drawn at another place, may come out a few levels apart.
int pixelsDiffering (const juce::Image& image, const juce::Image& expected, juce::Point<int> offset, juce::Colour outside)
{
    constexpr int tolerance = 8;
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto at = juce::Point<int> (x, y) - offset;
            const auto want = expected.getBounds().contains (at) ? expected.getPixelAt (at.x, at.y) : outside;
            differing += channelDistance (image.getPixelAt (x, y), want) > tolerance ? 1 : 0;
        }
    return differing;
}

// How a host sizes the editor: a VST3 host's size goes straight to the
// editor (the wrapper sets its bounds), an LV2 host's and a window's layout
// through the editor's constrainer.
enum class Sizing { bounds, constrained };

struct RoomCase
{
    const char* name;
    Sizing sizing;
    int width, height;
    juce::Rectangle<int> expectedBounds;
    juce::Point<int> panelAt;
};

void PrintTo (const RoomCase& c, std::ostream* os) { *os << c.name; }

class EditorRoomTest : public ::testing::TestWithParam<RoomCase>, protected EditorFixture
{
};

TEST_P (EditorRoomTest, ThePanelKeepsItsSizeAndIsCentredInMoreRoom)
{
    const auto& c = GetParam();
    open();
    const auto atItsOwnSize = render();

    if (c.sizing == Sizing::bounds)
        editor->setBounds (0, 0, c.width, c.height);
    else
        editor->setBoundsConstrained ({ c.width, c.height });
    ASSERT_EQ (editor->getBounds(), c.expectedBounds);

    // The panel pixel for pixel, moved; the rest of the room is surround.
    const auto image = render();
    EXPECT_EQ (pixelsDiffering (image, atItsOwnSize, c.panelAt, surround), 0);
    EXPECT_EQ (child (aboutButton).getBounds(), juce::Rectangle<int> (16, 584, 28, 24) + c.panelAt);
    EXPECT_FALSE (editor->isResizable());
}

INSTANTIATE_TEST_SUITE_P (HostSizes, EditorRoomTest, ::testing::Values (
    RoomCase { "VST3 host widening it to its toolbar", Sizing::bounds, 392, 620, { 392, 620 }, { 36, 0 } },
    RoomCase { "LV2 host widening it to its toolbar", Sizing::constrained, 392, 620, { 392, 620 }, { 36, 0 } },
    RoomCase { "more room both ways, odd width", Sizing::bounds, 401, 700, { 401, 700 }, { 40, 40 } },
    RoomCase { "VST3 host giving less room", Sizing::bounds, 300, 600, { 300, 600 }, { 0, 0 } },
    RoomCase { "a window laying it out at nothing", Sizing::constrained, 0, 0, { 320, 620 }, { 0, 0 } },
    RoomCase { "an LV2 host giving less room", Sizing::constrained, 300, 700, { 320, 700 }, { 0, 40 } }));

// A host that scales its plug-in windows by 2 (Ardour at 200 %) sets the
// editor's scale factor, which the wrapper's window then shows.
class EditorAtTwiceTheScaleTest : public ::testing::Test, protected EditorFixture
{
protected:
    void SetUp() override
    {
        open();
        atOneX = render();
        editor->setScaleFactor (2.0f);
        hostWindow.setSize (2 * panelWidth, 2 * panelHeight);
        hostWindow.addAndMakeVisible (*editor);
    }

    void TearDown() override { hostWindow.removeAllChildren(); }

    juce::Image renderHostWindow()
    {
        return hostWindow.createComponentSnapshot (hostWindow.getLocalBounds(), true, 1.0f);
    }

    juce::Image atOneX;
    juce::Component hostWindow;
};

TEST_F (EditorAtTwiceTheScaleTest, EveryPartLandsOnItsDoubledPixels)
{
    const auto image = renderHostWindow();
    ASSERT_EQ (image.getBounds(), juce::Rectangle<int> (2 * panelWidth, 2 * panelHeight));

    // Each point of the 1x drawing's flat areas, as the whole 2x2 block it becomes.
    struct Point { int x, y; juce::Colour colour; const char* where; };
    const Point points[] {
        { 2, 2, surround, "top-left corner" },
        { 317, 617, surround, "bottom-right corner" },
        { 160, 11, border, "top border, outer row" },
        { 160, 12, border, "top border, inner row" },
        { 11, 300, border, "left border" },
        { 308, 300, border, "right border" },
        { 160, 13, face, "the face above the texture" },
        { 160, 126, tapeLampUnlit, "the TAPE lamp, unlit" },
        { 160, 117, lampRing, "the TAPE lamp's ring" },
    };
    for (const auto& p : points)
        for (const auto offset : { juce::Point<int> (0, 0), { 1, 0 }, { 0, 1 }, { 1, 1 } })
            EXPECT_TRUE (colourNear (image, 2 * p.x + offset.x, 2 * p.y + offset.y, p.colour, 1)) << p.where;

    // The same picture throughout: each 2x2 block averages to about the 1x
    // pixel; only edges, drawn finer now, differ.
    int blocksApart = 0;
    for (int y = 0; y < panelHeight; ++y)
        for (int x = 0; x < panelWidth; ++x)
        {
            int sum[3] {};
            for (const auto offset : { juce::Point<int> (0, 0), { 1, 0 }, { 0, 1 }, { 1, 1 } })
            {
                const auto pixel = image.getPixelAt (2 * x + offset.x, 2 * y + offset.y);
                sum[0] += pixel.getRed();
                sum[1] += pixel.getGreen();
                sum[2] += pixel.getBlue();
            }
            const auto average = juce::Colour ((juce::uint8) (sum[0] / 4), (juce::uint8) (sum[1] / 4), (juce::uint8) (sum[2] / 4));
            blocksApart += channelDistance (average, atOneX.getPixelAt (x, y)) > 64 ? 1 : 0;
        }
    EXPECT_LT (blocksApart, panelWidth * panelHeight / 100) << "of " << panelWidth * panelHeight << " blocks";
}

TEST_F (EditorAtTwiceTheScaleTest, DrawnWithTwiceThePixelsNotPixelDoubled)
{
    // The measure itself: a pixel-doubled 1x drawing has no block to count.
    EXPECT_EQ (nonUniformBlocks (pixelDoubled (atOneX)), 0);

    const auto blocks = nonUniformBlocks (renderHostWindow());
    std::cout << "non-uniform 2x2 blocks at 2x: " << blocks << " of " << panelWidth * panelHeight << std::endl;
    // The panel's text and knobs alone give thousands.
    EXPECT_GT (blocks, 4000);
}

// The about box, opened from an editor its host scales: its window must be
// the scale times the box's own size, as the 2x standalone's is, since the
// box lays out its text the same at every scale.
class AboutBoxScaleTest : public ::testing::TestWithParam<float>, protected EditorFixture
{
protected:
    void SetUp() override { open(); }

    // Opens the about box from the editor, hands it to `look` and closes it.
    void withAboutBox (const std::function<void (juce::AlertWindow&)>& look)
    {
        dynamic_cast<juce::Button&> (child (aboutButton)).triggerClick();
        auto* alert = waitForAlertWindow (true);
        ASSERT_NE (alert, nullptr);
        look (*alert);
        alert->getButton (0)->triggerClick();
        EXPECT_EQ (waitForAlertWindow (false), nullptr);
    }
};

TEST_P (AboutBoxScaleTest, TheAboutBoxTakesTheEditorsScale)
{
    const auto scale = GetParam();

    int widthAtOneX = 0;
    withAboutBox ([&] (juce::AlertWindow& alert) { widthAtOneX = alert.getWidth(); });
    ASSERT_GT (widthAtOneX, 0);

    editor->setScaleFactor (scale);
    withAboutBox ([&] (juce::AlertWindow& alert)
    {
        EXPECT_EQ (alert.getWidth(), widthAtOneX);
        auto* peer = alert.getPeer();
        ASSERT_NE (peer, nullptr);
        // The window's size on the screen, which the box draws its pixels into.
        const auto window = peer->getBounds();
        std::cout << "about box at editor scale " << scale << ": " << alert.getWidth() << "x" << alert.getHeight()
                  << ", its window " << window.getWidth() << "x" << window.getHeight() << std::endl;
        EXPECT_NEAR (window.getWidth(), scale * (float) alert.getWidth(), 1.0f);
        EXPECT_NEAR (window.getHeight(), scale * (float) alert.getHeight(), 1.0f);
    });
}

std::string scaleName (const ::testing::TestParamInfo<float>& scaleCase)
{
    return "Percent" + std::to_string (juce::roundToInt (scaleCase.param * 100.0f));
}

INSTANTIATE_TEST_SUITE_P (HostScales, AboutBoxScaleTest, ::testing::Values (1.0f, 1.5f, 2.0f), scaleName);
}

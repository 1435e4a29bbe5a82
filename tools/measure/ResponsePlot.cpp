/*
 * Draws a stereo response into an image with two panels: magnitude over a logarithmic frequency
 * axis above, a stretch of the impulse below. drawResponsePlot lays out the panels and calls a
 * drawing function for each, then drawFrame, so the border lies over the curves. Each panel takes
 * its vertical scale from both channels together, which keeps their relative level visible.
 * Channel 0 is left, and one colour table serves curves and legend.
 */
#include "ResponsePlot.h"

#include "RealSpectrum.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace
{
constexpr int width = 1000, height = 700, margin = 60;
constexpr double lowestHz = 10.0, highestHz = 48000.0;
constexpr float rangeDb = 60.0f;
// Around the main peak, which sits at 21 ms.
constexpr int impulseFrom = 1440, impulseFrames = 1920;
const juce::Colour channelColours[] { juce::Colour (0xff1f5fa8), juce::Colour (0xffc0392b) };

// Zero padding up to the transform's size only makes the bins denser; no window is applied.
// Silence reads -200 dB rather than minus infinity.
std::vector<float> magnitudeDb (const std::vector<float>& samples, const RealSpectrum& transform)
{
    const auto spectrum = transform.forward (samples.data(), samples.size());
    std::vector<float> decibels (spectrum.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        decibels[k] = juce::Decibels::gainToDecibels (std::abs (spectrum[k]), -200.0f);
    return decibels;
}

void drawFrame (juce::Graphics& g, juce::Rectangle<float> area, const juce::String& label)
{
    g.setColour (juce::Colours::black);
    g.drawRect (area, 1.0f);
    g.setFont (14.0f);
    g.drawText (label, area.withHeight (20.0f).translated (0.0f, -22.0f), juce::Justification::centredLeft);
}

void drawMagnitudes (juce::Graphics& g, juce::Rectangle<float> area, const StereoResponse& response)
{
    const RealSpectrum transform (RealSpectrum::sizeFor (ResponseFormat::numFrames));
    std::array<std::vector<float>, 2> magnitudes { magnitudeDb (response.channels[0], transform), magnitudeDb (response.channels[1], transform) };
    auto top = -200.0f;
    for (const auto& channel : magnitudes)
        for (const auto value : channel)
            top = std::max (top, value);
    // Rounds up to a multiple of 6 dB so the grid falls on whole numbers: a maximum of 7.1 gives
    // 12, -3.2 gives 0.
    top = std::ceil (top / 6.0f) * 6.0f;

    // Equal ratios take equal widths: 100 Hz lies at ln 10 / ln 4800, about 27 % of the way
    // across.
    const auto x = [&] (double hz) { return area.getX() + area.getWidth() * (float) (std::log (hz / lowestHz) / std::log (highestHz / lowestHz)); };
    // Levels more than 60 dB below the top are held on the lower edge, so deep notches stay inside
    // the panel.
    const auto y = [&] (float db) { return area.getY() + area.getHeight() * juce::jlimit (0.0f, 1.0f, (top - db) / rangeDb); };

    g.setFont (12.0f);
    for (const auto hz : { 10.0, 100.0, 1000.0, 10000.0 })
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawVerticalLine ((int) x (hz), area.getY(), area.getBottom());
        g.setColour (juce::Colours::black);
        g.drawText (hz >= 1000.0 ? juce::String (hz / 1000.0, 0) + " kHz" : juce::String (hz, 0) + " Hz",
                    juce::Rectangle<float> (x (hz) - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f), juce::Justification::centred);
    }
    // Steps of 12 dB over the 60 dB range put a line on both edges, six in all.
    for (auto db = top; db >= top - rangeDb; db -= 12.0f)
    {
        g.setColour (juce::Colours::lightgrey);
        g.drawHorizontalLine ((int) y (db), area.getX(), area.getRight());
        g.setColour (juce::Colours::black);
        g.drawText (juce::String (db, 0) + " dB", juce::Rectangle<float> (area.getX() - 58.0f, y (db) - 8.0f, 54.0f, 16.0f), juce::Justification::centredRight);
    }

    // With 96000 samples padded to 131072, bins lie about 0.73 Hz apart, so the first one drawn is
    // bin 14 at 10.25 Hz.
    const auto binHz = ResponseFormat::sampleRate / (double) transform.size();
    for (size_t c = 0; c < 2; ++c)
    {
        juce::Path path;
        auto started = false;
        // Bin 0 is skipped because 0 Hz has no place on a logarithmic axis.
        for (size_t k = 1; k < magnitudes[c].size(); ++k)
        {
            const auto hz = (double) k * binHz;
            if (hz < lowestHz)
                continue;
            const juce::Point<float> point { x (hz), y (magnitudes[c][k]) };
            if (started)
                path.lineTo (point);
            else
                path.startNewSubPath (point);
            started = true;
        }
        g.setColour (channelColours[c]);
        g.strokePath (path, juce::PathStrokeType (1.2f));
    }
}

void drawImpulses (juce::Graphics& g, juce::Rectangle<float> area, const StereoResponse& response)
{
    // The tiny starting value prevents a division by zero on silence. Only the visible frames
    // count, so a larger sample elsewhere does not shrink the curves.
    auto peak = 1e-9f;
    for (const auto& channel : response.channels)
        for (int i = 0; i < impulseFrames; ++i)
            peak = std::max (peak, std::abs (channel[(size_t) (impulseFrom + i)]));

    g.setColour (juce::Colours::lightgrey);
    g.drawHorizontalLine ((int) area.getCentreY(), area.getX(), area.getRight());
    g.setFont (12.0f);
    g.setColour (juce::Colours::black);
    // The panel spans 20 ms, so the 20 ms label sits a quarter of the way across.
    for (int ms = 15; ms <= 35; ms += 5)
        g.drawText (juce::String (ms) + " ms", juce::Rectangle<float> (area.getX() + area.getWidth() * (float) (ms - 15) / 20.0f - 30.0f, area.getBottom() + 4.0f, 60.0f, 16.0f),
                    juce::Justification::centred);

    for (size_t c = 0; c < 2; ++c)
    {
        juce::Path path;
        for (int i = 0; i < impulseFrames; ++i)
        {
            // The sample is subtracted because y grows downwards. The largest magnitude reaches
            // 0.48 of the height from the centre, 2 % short of the edge.
            const juce::Point<float> point { area.getX() + area.getWidth() * (float) i / impulseFrames,
                                             area.getCentreY() - 0.48f * area.getHeight() * response.channels[c][(size_t) (impulseFrom + i)] / peak };
            i == 0 ? path.startNewSubPath (point) : path.lineTo (point);
        }
        g.setColour (channelColours[c]);
        g.strokePath (path, juce::PathStrokeType (1.0f));
    }
}
}

juce::Image drawResponsePlot (const StereoResponse& response, const juce::String& title)
{
    juce::Image image (juce::Image::RGB, width, height, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::white);

    g.setColour (juce::Colours::black);
    g.setFont (16.0f);
    g.drawText (title, juce::Rectangle<int> (0, 6, width, 22), juce::Justification::centred);
    g.setFont (13.0f);
    g.setColour (channelColours[0]);
    g.drawText ("left", juce::Rectangle<int> (width - margin - 110, 6, 50, 22), juce::Justification::centredRight);
    g.setColour (channelColours[1]);
    g.drawText ("right", juce::Rectangle<int> (width - margin - 50, 6, 50, 22), juce::Justification::centredRight);

    // The extra 10 pixels on the left make room for the dB labels, which begin 58 pixels before
    // the panel: 70 - 58 = 12.
    const auto plotWidth = (float) (width - 2 * margin);
    const juce::Rectangle<float> magnitudeArea ((float) margin + 10.0f, 60.0f, plotWidth - 10.0f, 360.0f);
    const juce::Rectangle<float> impulseArea ((float) margin + 10.0f, 480.0f, plotWidth - 10.0f, 180.0f);
    drawMagnitudes (g, magnitudeArea, response);
    drawFrame (g, magnitudeArea, "Magnitude");
    drawImpulses (g, impulseArea, response);
    drawFrame (g, impulseArea, "Impulse, 15 to 35 ms");
    return image;
}

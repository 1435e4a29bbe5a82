#pragma once

#include "Deconvolver.h"
#include "SignalAlignment.h"
#include "responses/ResponseFile.h"

#include <array>
#include <functional>
#include <optional>

struct ChannelFigures
{
    float peak = 0.0f;
    int peakFrame = 0;
    bool positive = true;
    double energyDb = 0.0;
    double signalToNoiseDb = 0.0;
    // Energy of the 2nd and 3rd harmonic responses against the linear one:
    // measured where the sweep put them, then left out of the file. Empty
    // when the noise hides them.
    std::array<std::optional<double>, 2> harmonicsDb {};
};

struct Extraction
{
    StereoResponse response;
    std::array<ChannelFigures, 2> figures;
};

/* From an aligned stereo recording to the response file's contents: each
   sweep read back onto the sent clock (undoing the speed error), the
   repeats averaged, deconvolved, and one second cut out with the earlier
   channel's main peak at ResponseFormat::peakFrame, both channels by the
   same amount so the left/right timing survives. */
class ResponseExtractor
{
public:
    explicit ResponseExtractor (const TestSignal& signal);

    // The long part of the work: empty when isCancelled answered true, which
    // it is asked before each sweep's stretch of each channel.
    std::optional<Extraction> extract (const juce::AudioBuffer<float>& recording, const Alignment& alignment,
                                       const std::function<bool()>& isCancelled = {}) const;

    // Recorded tone level against the sent one, both channels together:
    // the gain the tape gave the signal at the level it was driven with.
    // Quick, so the take can be named before the extraction.
    double tapeLevelDb (const juce::AudioBuffer<float>& recording, const Alignment& alignment) const;

private:
    // The full circular deconvolution of one channel, harmonics included.
    std::optional<std::vector<float>> deconvolveChannel (const juce::AudioBuffer<float>& recording, int channel, const Alignment& alignment,
                                                         const std::function<bool()>& isCancelled) const;
    double toneAmplitude (const juce::AudioBuffer<float>& recording, int channel, const Alignment& alignment) const;

    const TestSignal& signal;
    Deconvolver deconvolver;
};

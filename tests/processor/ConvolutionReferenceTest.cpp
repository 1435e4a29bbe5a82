/*
 * Checks the processor's sound against references worked out apart from its engine. At 96 kHz the
 * output is compared sample by sample with a plain double-precision convolution of the same input
 * and the embedded response, scaled by the gains in play. At 44.1 and 48 kHz, where no such
 * sample-exact reference exists, an impulse gives the delay and a 1 kHz tone gives the level,
 * which is held against a run at 96 kHz.
 */
#include "helpers/ProcessorFixtures.h"

#include "responses/ResponseImage.h"

#include <BinaryData.h>
#include <gtest/gtest.h>


using namespace testhelpers;

namespace
{
// Direct (time-domain) convolution in double precision: the independent reference.
std::vector<double> convolve (const float* x, int length, const std::vector<float>& h, int outputLength)
{
    std::vector<double> y ((size_t) outputLength, 0.0);
    // The bounds keep both indices in range: n - k must stay below h.size(), and k below length.
    // With 4 inputs and 3 taps, n = 5 leaves only k = 3, and n = 6 leaves none, so y stays 0. The
    // size is cast to int because n minus an unsigned size would wrap round instead of going
    // negative.
    for (int n = 0; n < outputLength; ++n)
        for (int k = juce::jmax (0, n - (int) h.size() + 1); k <= juce::jmin (n, length - 1); ++k)
            y[(size_t) n] += (double) x[k] * (double) h[(size_t) (n - k)];
    return y;
}

double peakOf (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getMagnitude (channel, 0, b.getNumSamples());
}
}

// At the files' own rate the engine must equal the direct convolution of the
// input with the chosen file's samples, times the gains.
TEST (ConvolutionReference, MatchesDirectConvolutionAt96k)
{
    struct Case { const char* label; float tapeType; float mode; int channels; const char* image; float compensationDb; };
    // Tape level is left at its default, for which the engine has to choose the -10.56 dB
    // response; COMP then adds 10.56 dB. SPR 50 LHL expects no compensation in either mode.
    const Case cases[] {
        { "RAW stereo", 0.0f, 0.0f, 2, BinaryData::per528_04_m10p56dB_take05_1000ms_wav, 0.0f },
        { "COMP stereo", 0.0f, 1.0f, 2, BinaryData::per528_04_m10p56dB_take05_1000ms_wav, 10.56f },
        { "COMP mono", 0.0f, 1.0f, 1, BinaryData::per528_04_m10p56dB_take05_1000ms_wav, 10.56f },
        { "SPR 50 LHL stereo", 1.0f, 1.0f, 2, BinaryData::spr50_lhl_LtoLR_1000ms_wav, 0.0f },
        { "SPR 50 LHL mono", 1.0f, 0.0f, 1, BinaryData::spr50_lhl_LtoLR_1000ms_wav, 0.0f },
    };
    // Sound in the first 1024 samples and silence after it show the response's tail as well as its
    // start, and keep the direct convolution to at most about 6.3 million products a channel.
    constexpr int burst = 1024, total = 6144, blockSize = 512;
    // Two unequal gains that do not cancel: together they make +1 dB, so leaving out either one
    // shows as an error far above the tolerance.
    const auto inputGainDb = 3.0f, outputGainDb = -2.0f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        QuorvelSillowAudioProcessor processor;
        setPlainValue (processor, ParameterIds::tapeType, c.tapeType);
        setPlainValue (processor, ParameterIds::mode, c.mode);
        setPlainValue (processor, ParameterIds::inputGain, inputGainDb);
        setPlainValue (processor, ParameterIds::outputGain, outputGainDb);
        prepareSettled (processor, 96000.0, blockSize, c.channels);

        auto input = noise (c.channels, total, 21);
        for (int ch = 0; ch < c.channels; ++ch)
            input.clear (ch, burst, total - burst);
        const auto output = processInBlocks (processor, input, blockSize);

        const auto gain = (double) juce::Decibels::decibelsToGain (inputGainDb)
                        * (double) juce::Decibels::decibelsToGain (c.compensationDb)
                        * (double) juce::Decibels::decibelsToGain (outputGainDb);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            // Mono uses the file's first channel only.
            const auto reference = convolve (input.getReadPointer (ch), burst, responseimage::channelSamples (c.image, ch), total);
            double peak = 0.0, worstError = 0.0;
            // Sample n is held against sample n with no alignment, so latency added by the engine
            // fails the test too.
            for (int n = 0; n < total; ++n)
            {
                peak = std::max (peak, std::abs (reference[(size_t) n] * gain));
                worstError = std::max (worstError, std::abs (output.getSample (ch, n) - reference[(size_t) n] * gain));
            }
            // Stops before the division below if the reference is silent, as a match with silence
            // would prove nothing.
            ASSERT_GT (peak, 0.01);
            // The error must stay under 1/100000 of the peak. The floor of -200 is needed: with
            // JUCE's default of -100 dB a better match would be clamped to exactly -100 and fail
            // the strict comparison.
            EXPECT_LT (juce::Decibels::gainToDecibels (worstError / peak, -200.0), -100.0) << "channel " << ch;
        }
    }
}

// At other rates the engine resamples the response: it must still arrive at
// about 21 ms and at the level it has at 96 kHz.
TEST (ConvolutionReference, OtherRatesKeepDelayAndLevel)
{
    const auto run = [] (double rate)
    {
        QuorvelSillowAudioProcessor processor;
        setPlainValue (processor, ParameterIds::mode, 0.0f);
        prepareSettled (processor, rate, 256, 2);

        // Half a second at either rate: 22050 samples at 44.1 kHz, 24000 at 48 kHz.
        const auto length = (int) rate / 2;
        juce::AudioBuffer<float> impulse (2, length);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        const auto impulseResponse = processInBlocks (processor, impulse, 256);

        // The level a 1 kHz tone comes out at, once the response has filled.
        QuorvelSillowAudioProcessor fresh;
        // A second processor, because the impulse's tail could still be sounding in the first.
        setPlainValue (fresh, ParameterIds::mode, 0.0f);
        prepareSettled (fresh, rate, 256, 2);
        juce::AudioBuffer<float> tone (2, length);
        for (int i = 0; i < length; ++i)
            for (int ch = 0; ch < 2; ++ch)
                tone.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * i / rate));
        const auto toneOut = processInBlocks (fresh, tone, 256);
        // Only the second half is measured, from 0.25 s on, well past the delay of about 21 ms.
        return std::make_pair (impulseResponse, toneOut.getMagnitude (0, length / 2, length / 2));
    };

    const auto [ir96, tone96] = run (96000.0);
    for (double rate : { 44100.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        const auto [ir, tone] = run (rate);
        int peakIndex = 0;
        for (int i = 0; i < ir.getNumSamples(); ++i)
            if (std::abs (ir.getSample (0, i)) > std::abs (ir.getSample (0, peakIndex)))
                peakIndex = i;

        // The peak is expected 2029 samples in at 96 kHz, about 21.135 ms, which falls near sample
        // 932 at 44.1 kHz. The tolerance of 0.1 ms is between 4 and 5 samples at these rates.
        EXPECT_NEAR (peakIndex / rate * 1000.0, 2029.0 / 96.0, 0.1) << "ms";
        // Catches a response resampled without rescaling: at 48 kHz half as many taps of the same
        // height add up to half the gain, about 6 dB too low.
        EXPECT_NEAR (juce::Decibels::gainToDecibels (tone / tone96), 0.0f, 0.1f) << "1 kHz level against 96 kHz";
        // A loose lower bound only, since the height of a single impulse sample changes with the
        // rate even when the tone level is right.
        EXPECT_GT (peakOf (ir, 0), 0.5 * peakOf (ir96, 0));
    }
}

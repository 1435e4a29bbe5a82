/*
 * Turns an aligned recording into a stereo impulse response and the figures that judge it. extract
 * deconvolves both channels before it looks for a peak, because the cut position depends on the
 * earlier of the two. The deconvolved vectors are circular, so the code addresses them with signed
 * frames around index 0, and the harmonics sit before the main peak. tapeLevelDb takes a separate
 * path, straight from the recorded tone, and needs no deconvolution.
 */
#include "ResponseExtractor.h"

#include "Resampler.h"

#include <cmath>

namespace
{
constexpr double pi = juce::MathConstants<double>::pi;
constexpr int rate = (int) TestSignal::sampleRate;
// The main peak lies within this of the sweep's nominal start once the
// markers have taken out the recorder's latency.
constexpr int peakSearchFrames = rate / 20;
constexpr int fadeFrames = rate / 200;
// Where the deconvolution holds only noise: after the kept second, before
// the end of the gap that followed the sweep.
constexpr int noiseFrom = rate + rate / 20, noiseFrames = rate / 2;
constexpr int figureBefore = rate / 100, figureAfter = rate * 3 / 100;
// Tone fades and the recorder's settling stay out of the level reading.
constexpr double toneMarginSeconds = 0.1;

// C++ keeps the sign of the dividend in %, so the size is added before the second %: for size 10,
// index -3 gives -3, then 7. The vector must not be empty.
float at (const std::vector<float>& circular, long index)
{
    const auto size = (long) circular.size();
    return circular[(size_t) (((index % size) + size) % size)];
}

double energy (const std::vector<float>& circular, long from, long count)
{
    double sum = 0.0;
    for (long i = 0; i < count; ++i)
        sum += (double) at (circular, from + i) * at (circular, from + i);
    return sum;
}

// The floor keeps the logarithm finite: a ratio of zero or less reads -300 dB.
double decibels (double powerRatio) { return 10.0 * std::log10 (std::max (powerRatio, 1e-30)); }
}

// Keeps a reference to the signal, which must outlive the extractor.
ResponseExtractor::ResponseExtractor (const TestSignal& s) : signal (s), deconvolver (s) {}

std::optional<std::vector<float>> ResponseExtractor::deconvolveChannel (const juce::AudioBuffer<float>& recording, int channel,
                                                                        const Alignment& alignment, const std::function<bool()>& isCancelled) const
{
    const Resampler resampler;
    const auto length = (size_t) deconvolver.segmentLength();
    std::vector<float> average (length, 0.0f);
    const auto repeats = signal.getSettings().repeats;
    for (int repeat = 0; repeat < repeats; ++repeat)
    {
        if (isCancelled && isCancelled())
            return std::nullopt;
        // The segment begins leadFrames before the sweep; stepping by framesPerSentFrame then puts
        // each output sample on one sent frame.
        const auto first = alignment.recordingFrame (signal.sweepStart (repeat) - Deconvolver::leadFrames);
        const auto segment = resampler.read (recording.getReadPointer (channel), (size_t) recording.getNumSamples(), first,
                                             alignment.framesPerSentFrame, length);
        for (size_t i = 0; i < length; ++i)
            average[i] += segment[i] / (float) repeats;
    }
    return deconvolver.deconvolve (average);
}

double ResponseExtractor::toneAmplitude (const juce::AudioBuffer<float>& recording, int channel, const Alignment& alignment) const
{
    // Hann-weighted demodulation at the tone's recorded frequency: blind to
    // noise and harmonics, which a plain RMS reading would count.
    const auto margin = toneMarginSeconds * TestSignal::sampleRate;
    const auto from = (int) std::ceil (alignment.recordingFrame (signal.toneStart() + margin));
    const auto to = (int) std::floor (alignment.recordingFrame (signal.toneStart() + signal.toneLength() - margin));
    // A recording with 1.01 frames per sent frame spreads a cycle over more frames, so the
    // frequency per frame falls by that factor.
    const auto cyclesPerFrame = TestSignal::toneHz / TestSignal::sampleRate / alignment.framesPerSentFrame;
    double re = 0.0, im = 0.0, weights = 0.0;
    for (int i = juce::jmax (0, from); i < juce::jmin (to, recording.getNumSamples()); ++i)
    {
        const auto weight = 0.5 - 0.5 * std::cos (2.0 * pi * (i - from) / (double) (to - from));
        const auto phase = 2.0 * pi * cyclesPerFrame * i;
        re += weight * recording.getSample (channel, i) * std::cos (phase);
        im += weight * recording.getSample (channel, i) * std::sin (phase);
        weights += weight;
    }
    // A sine of amplitude A demodulates to a weighted mean of A / 2, hence the factor 2. The floor
    // on the weights makes an empty window return 0.
    return 2.0 * std::sqrt (re * re + im * im) / std::max (weights, 1.0);
}

std::optional<Extraction> ResponseExtractor::extract (const juce::AudioBuffer<float>& recording, const Alignment& alignment,
                                                      const std::function<bool()>& isCancelled) const
{
    std::array<std::vector<float>, 2> responses;
    for (size_t c = 0; c < 2; ++c)
    {
        auto deconvolved = deconvolveChannel (recording, (int) c, alignment, isCancelled);
        if (! deconvolved)
            return std::nullopt;
        responses[c] = std::move (*deconvolved);
    }

    // Signed frames of each channel's main peak around index 0.
    std::array<long, 2> peaks {};
    for (size_t c = 0; c < 2; ++c)
    {
        // Starting below zero lets the first frame win even in a silent channel; on equal
        // magnitudes the earlier frame stays.
        float largest = -1.0f;
        for (long t = -peakSearchFrames; t <= peakSearchFrames; ++t)
            if (std::abs (at (responses[c], t)) > largest)
            {
                largest = std::abs (at (responses[c], t));
                peaks[c] = t;
            }
    }
    // One start for both channels: with peaks at 12 and 20, the left peak lands on peakFrame and
    // the right one 8 frames later.
    const auto start = std::min (peaks[0], peaks[1]) - ResponseFormat::peakFrame;

    Extraction result;
    const auto timeConstant = signal.sweepTimeConstant() * TestSignal::sampleRate;
    for (size_t c = 0; c < 2; ++c)
    {
        auto& samples = result.response.channels[c];
        samples.resize (ResponseFormat::numFrames);
        for (int j = 0; j < ResponseFormat::numFrames; ++j)
            samples[(size_t) j] = at (responses[c], start + j);
        // Runs backwards from the last sample, which becomes exactly 0, over 480 frames at 96 kHz.
        for (int j = 0; j < fadeFrames; ++j)
            samples[(size_t) (ResponseFormat::numFrames - 1 - j)] *= (float) (0.5 - 0.5 * std::cos (pi * j / fadeFrames));

        auto& figures = result.figures[c];
        const auto peakSample = at (responses[c], peaks[c]);
        figures.peak = std::abs (peakSample);
        figures.peakFrame = (int) (peaks[c] - start);
        figures.positive = peakSample > 0.0f;
        double total = 0.0;
        for (const auto sample : samples)
            total += (double) sample * sample;
        figures.energyDb = decibels (total);

        const auto noisePower = energy (responses[c], start + noiseFrom, noiseFrames) / noiseFrames;
        figures.signalToNoiseDb = decibels ((double) figures.peak * figures.peak / noisePower);

        // The noise expected in a window of 3840 frames (at 96 kHz) is taken off both energies, so
        // the ratio compares signal with signal.
        const auto windowNoise = noisePower * (figureBefore + figureAfter);
        const auto linear = energy (responses[c], peaks[c] - figureBefore, figureBefore + figureAfter) - windowNoise;
        for (int k = 2; k <= 3; ++k)
        {
            // An exponential sweep puts harmonic k ahead of the linear response by the time
            // constant times ln k: for 1 s at 96 kHz, k = 2 arrives 66542 frames before the peak.
            const auto arrival = peaks[c] - (long) std::lround (timeConstant * std::log ((double) k));
            const auto harmonic = energy (responses[c], arrival - figureBefore, figureBefore + figureAfter) - windowNoise;
            if (harmonic > 0.0)
                figures.harmonicsDb[(size_t) k - 2] = decibels (harmonic / linear);
        }
    }

    return result;
}

double ResponseExtractor::tapeLevelDb (const juce::AudioBuffer<float>& recording, const Alignment& alignment) const
{
    const auto left = toneAmplitude (recording, 0, alignment);
    const auto right = toneAmplitude (recording, 1, alignment);
    // Powers are averaged, not decibels: one channel at the sent amplitude and the other silent
    // read -3.01 dB.
    return decibels ((left * left + right * right) / 2.0 / (signal.amplitude() * signal.amplitude()));
}

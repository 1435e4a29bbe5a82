#include "SignalAlignment.h"

#include "RealSpectrum.h"
#include "Resampler.h"

#include <cmath>
#include <numeric>

namespace
{
constexpr double envelopeStepSeconds = 0.002;
constexpr double widestSpeedError = 0.08;
// Half a step of speed misplaces the last marker of a three-minute signal by
// 90 ms at most: inside the window each marker is then looked for in.
constexpr double speedGridStep = 0.002;
constexpr double markerSearchSeconds = 0.1;
// A burst that matches its template less well than this is not the marker.
constexpr double markerLikeness = 0.5;

std::vector<float> envelope (const std::vector<float>& samples, double rate)
{
    const auto step = envelopeStepSeconds * rate;
    const auto frames = (size_t) ((double) samples.size() / step);
    std::vector<float> result (frames);
    for (size_t j = 0; j < frames; ++j)
    {
        const auto from = (size_t) ((double) j * step), to = std::min (samples.size(), (size_t) ((double) (j + 1) * step));
        double sum = 0.0;
        for (auto i = from; i < to; ++i)
            sum += (double) samples[i] * samples[i];
        result[j] = (float) std::sqrt (sum / (double) std::max<size_t> (1, to - from));
    }
    return result;
}
}

SignalAlignment::SignalAlignment (const TestSignal& s) : signal (s), sent (s.render()) {}

SignalAlignment::Coarse SignalAlignment::matchEnvelopes (const std::vector<float>& mono, double recordingRate) const
{
    const auto sentEnvelope = envelope (sent, TestSignal::sampleRate);
    const auto recordedEnvelope = envelope (mono, recordingRate);
    const auto longest = (size_t) ((double) sentEnvelope.size() * (1.0 + widestSpeedError)) + 1;
    const RealSpectrum transform (RealSpectrum::sizeFor (recordedEnvelope.size() + longest));
    const auto recordedSpectrum = transform.forward (recordedEnvelope.data(), recordedEnvelope.size());

    Coarse best { 1.0, 0.0 };
    auto bestScore = -1.0;
    for (auto speed = 1.0 - widestSpeedError; speed <= 1.0 + widestSpeedError + 1e-9; speed += speedGridStep)
    {
        // At speed s the recorder plays sent step j*s at recorded step j.
        std::vector<float> stretched ((size_t) ((double) sentEnvelope.size() / speed));
        for (size_t j = 0; j < stretched.size(); ++j)
        {
            const auto position = (double) j * speed;
            const auto index = std::min (sentEnvelope.size() - 2, (size_t) position);
            const auto fraction = (float) (position - (double) index);
            stretched[j] = sentEnvelope[index] + fraction * (sentEnvelope[index + 1] - sentEnvelope[index]);
        }
        const auto energy = std::sqrt (std::inner_product (stretched.begin(), stretched.end(), stretched.begin(), 0.0));

        auto spectrum = transform.forward (stretched.data(), stretched.size());
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = recordedSpectrum[k] * std::conj (spectrum[k]);
        const auto correlation = transform.inverse (spectrum);

        // Lags wrap around: the top of the array is the recording starting
        // before the signal does (its first seconds were not recorded).
        for (size_t lag = 0; lag < correlation.size(); ++lag)
        {
            const auto score = (double) correlation[lag] / energy;
            if (score > bestScore)
            {
                bestScore = score;
                const auto signedLag = lag < correlation.size() / 2 ? (double) lag : (double) lag - (double) correlation.size();
                best = { speed, signedLag * envelopeStepSeconds };
            }
        }
    }
    return best;
}

std::optional<double> SignalAlignment::timeMarker (const std::vector<float>& mono, double expectedFrame,
                                                  const std::vector<float>& marker, double recordingRate) const
{
    const auto reach = (long) std::ceil (markerSearchSeconds * recordingRate);
    const auto length = (long) marker.size();
    const auto first = (long) std::llround (expectedFrame) - reach;
    if (first < 1 || first + 2 * reach + length + 1 >= (long) mono.size())
        return std::nullopt;

    const auto markerEnergy = std::inner_product (marker.begin(), marker.end(), marker.begin(), 0.0);
    std::vector<double> correlation ((size_t) (2 * reach + 1));
    for (long lag = 0; lag <= 2 * reach; ++lag)
    {
        double sum = 0.0;
        for (long i = 0; i < length; ++i)
            sum += (double) marker[(size_t) i] * mono[(size_t) (first + lag + i)];
        correlation[(size_t) lag] = sum;
    }
    // Many machines play back inverted: the marker then correlates negatively.
    const auto peak = (long) (std::max_element (correlation.begin(), correlation.end(),
                                                [] (double a, double b) { return std::abs (a) < std::abs (b); })
                              - correlation.begin());
    const auto sign = correlation[(size_t) peak] < 0.0 ? -1.0 : 1.0;
    if (peak == 0 || peak == 2 * reach)
        return std::nullopt;

    double heard = 0.0;
    for (long i = 0; i < length; ++i)
        heard += (double) mono[(size_t) (first + peak + i)] * mono[(size_t) (first + peak + i)];
    if (sign * correlation[(size_t) peak] < markerLikeness * std::sqrt (markerEnergy * heard))
        return std::nullopt;

    // The vertex of the parabola through the peak and its neighbours.
    const auto before = sign * correlation[(size_t) peak - 1], at = sign * correlation[(size_t) peak], after = sign * correlation[(size_t) peak + 1];
    const auto vertex = 0.5 * (before - after) / (before - 2.0 * at + after);
    return (double) (first + peak) + vertex;
}

AlignmentResult SignalAlignment::locate (const juce::AudioBuffer<float>& recording, double recordingRate) const
{
    std::vector<float> mono ((size_t) recording.getNumSamples(), 0.0f);
    for (int channel = 0; channel < recording.getNumChannels(); ++channel)
        for (int i = 0; i < recording.getNumSamples(); ++i)
            mono[(size_t) i] += recording.getSample (channel, i);

    const auto coarse = matchEnvelopes (mono, recordingRate);
    const auto sentFramesPerRecordedFrame = coarse.speed * TestSignal::sampleRate / recordingRate;
    const auto marker = signal.renderMarker();
    const auto stretchedMarker = Resampler().read (marker.data(), marker.size(), 0.0, sentFramesPerRecordedFrame,
                                                   (size_t) ((double) marker.size() / sentFramesPerRecordedFrame));

    const char* names[] { "first start marker", "second start marker", "end marker" };
    std::array<double, 3> found {};
    for (size_t m = 0; m < found.size(); ++m)
    {
        const auto sentFrame = (double) signal.markerStarts()[m];
        const auto expected = coarse.offsetSeconds * recordingRate + sentFrame / sentFramesPerRecordedFrame;
        const auto timed = timeMarker (mono, expected, stretchedMarker, recordingRate);
        if (! timed)
            return { std::nullopt, juce::String ("no ") + names[m] + " found" };
        found[m] = *timed;
    }

    // Least squares through the three markers.
    double meanSent = 0.0, meanFound = 0.0;
    for (size_t m = 0; m < found.size(); ++m)
    {
        meanSent += signal.markerStarts()[m] / 3.0;
        meanFound += found[m] / 3.0;
    }
    double covariance = 0.0, variance = 0.0;
    for (size_t m = 0; m < found.size(); ++m)
    {
        covariance += (signal.markerStarts()[m] - meanSent) * (found[m] - meanFound);
        variance += (signal.markerStarts()[m] - meanSent) * (signal.markerStarts()[m] - meanSent);
    }
    Alignment alignment;
    alignment.framesPerSentFrame = covariance / variance;
    alignment.offset = meanFound - alignment.framesPerSentFrame * meanSent;
    alignment.speedError = recordingRate / TestSignal::sampleRate / alignment.framesPerSentFrame - 1.0;
    return { alignment, {} };
}

#include "SignalAlignment.h"

#include "RealSpectrum.h"
#include "Resampler.h"

#include <cmath>
#include <numeric>

namespace
{
constexpr double widestSpeedError = 0.08;
// The coarse search only has to find the signal: the tone and the markers
// pin it down after it.
constexpr double speedGridStep = 0.002;
// How far the envelopes' speed may be off, and how far the tone's pitch,
// over two seconds, may be from the speed over the whole signal (wow).
constexpr double coarseSpeedError = 0.01;
constexpr double toneSpeedError = 5e-4;
// Loudness envelopes 2 ms a step, coarser for recordings so long that the
// envelope would outgrow a quick transform; the gaps and the tone, seconds
// long, still show.
constexpr double envelopeStepSeconds = 0.002;
constexpr double envelopeFramesAtMost = 100000.0;
// Envelopes are compared in decibels above a floor this far below their
// loudest: sound against silence then counts for far more than the shape
// the recorder's response gives each sweep, which would pull a comparison
// of plain levels towards the wrong speed.
constexpr float loudnessRange = 1e-3f;
// The ends are matched 1 ms a step: each then puts its marker within a few
// milliseconds, well inside the window it is timed in.
constexpr double fineStepSeconds = 0.001;
constexpr double markerSearchSeconds = 0.1;
// A burst that matches its template less well than this is not the marker.
constexpr double markerLikeness = 0.5;

// The RMS of samples [from + j step, from + (j + 1) step) for each j; what
// lies outside the samples reads as silence.
std::vector<float> envelope (const std::vector<float>& samples, double from, double step, size_t frames)
{
    std::vector<float> result (frames, 0.0f);
    const auto size = (double) samples.size();
    for (size_t j = 0; j < frames; ++j)
    {
        const auto begin = from + (double) j * step;
        const auto lo = (size_t) juce::jlimit (0.0, size, std::floor (begin));
        const auto hi = (size_t) juce::jlimit (0.0, size, std::floor (begin + step));
        double sum = 0.0;
        for (auto i = lo; i < hi; ++i)
            sum += (double) samples[i] * samples[i];
        result[j] = (float) std::sqrt (sum / step);
    }
    return result;
}

// In place: the natural log of each value over the floor, silence at 0.
void toLoudness (std::vector<float>& values, float floor)
{
    for (auto& value : values)
        value = std::log (std::max (value, floor) / floor);
}

float floorOf (const std::vector<float>& values)
{
    return std::max (*std::max_element (values.begin(), values.end()), 1e-20f) * loudnessRange;
}
}

SignalAlignment::SignalAlignment (const TestSignal& s) : signal (s), sent (s.render()) {}

SignalAlignment::Coarse SignalAlignment::matchEnvelopes (const std::vector<float>& mono, double recordingRate,
                                                        const std::function<bool()>& isCancelled) const
{
    const auto stepSeconds = std::max (envelopeStepSeconds, (double) mono.size() / recordingRate / envelopeFramesAtMost);
    const auto sentStep = stepSeconds * TestSignal::sampleRate;
    auto sentEnvelope = envelope (sent, 0.0, sentStep, (size_t) ((double) sent.size() / sentStep));
    const auto recordedStep = stepSeconds * recordingRate;
    auto recordedEnvelope = envelope (mono, 0.0, recordedStep, (size_t) ((double) mono.size() / recordedStep));
    const auto sentFloor = floorOf (sentEnvelope), recordedFloor = floorOf (recordedEnvelope);
    toLoudness (sentEnvelope, sentFloor);
    toLoudness (recordedEnvelope, recordedFloor);
    const auto longest = (size_t) ((double) sentEnvelope.size() / (1.0 - widestSpeedError)) + 1;
    const RealSpectrum transform (RealSpectrum::sizeFor (recordedEnvelope.size() + longest));
    const auto recordedSpectrum = transform.forward (recordedEnvelope.data(), recordedEnvelope.size());

    // Sums of the recorded envelope and of its square up to each step,
    // silence before and after it, for the normalisation below.
    const auto recorded = (long) recordedEnvelope.size();
    std::vector<double> sums ((size_t) recorded + 1, 0.0), squares ((size_t) recorded + 1, 0.0);
    for (size_t i = 0; i < recordedEnvelope.size(); ++i)
    {
        sums[i + 1] = sums[i] + recordedEnvelope[i];
        squares[i + 1] = squares[i] + (double) recordedEnvelope[i] * recordedEnvelope[i];
    }
    const auto upTo = [&] (const std::vector<double>& running, long index) { return running[(size_t) juce::jlimit (0L, recorded, index)]; };

    Coarse best { 1.0, 0.0, stepSeconds, sentFloor, recordedFloor };
    auto bestScore = -1.0;
    // The longest part of the search: a stop is noticed at each speed.
    for (auto speed = 1.0 - widestSpeedError; speed <= 1.0 + widestSpeedError + 1e-9 && ! (isCancelled && isCancelled()); speed += speedGridStep)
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
        // Normalised correlation: with the mean taken out, the pattern's
        // gaps count against sound where they fall, and dividing by the
        // recording's spread as well as the pattern's keeps a pattern
        // squeezed onto the loudest stretches from scoring higher.
        const auto length = (long) stretched.size();
        const auto mean = std::accumulate (stretched.begin(), stretched.end(), 0.0) / (double) length;
        double norm = 0.0;
        for (auto& value : stretched)
        {
            value -= (float) mean;
            norm += (double) value * value;
        }

        auto spectrum = transform.forward (stretched.data(), stretched.size());
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] = recordedSpectrum[k] * std::conj (spectrum[k]);
        const auto correlation = transform.inverse (spectrum);

        // Lags up to the recording's length are the signal starting that
        // far in, wherever that is; the top of the array wraps round to the
        // recording starting after the signal did (its first seconds were
        // not recorded).
        for (size_t lag = 0; lag < correlation.size(); ++lag)
        {
            const auto signedLag = lag < recordedEnvelope.size() ? (long) lag : (long) lag - (long) correlation.size();
            if (signedLag + length <= 0)
                continue;
            const auto total = upTo (sums, signedLag + length) - upTo (sums, signedLag);
            const auto spread = upTo (squares, signedLag + length) - upTo (squares, signedLag) - total * total / (double) length;
            if (spread <= 0.0)
                continue;
            const auto score = (double) correlation[lag] / std::sqrt (spread * norm);
            if (score > bestScore)
            {
                bestScore = score;
                best = { speed, (double) signedLag * stepSeconds, stepSeconds, sentFloor, recordedFloor };
            }
        }
    }
    return best;
}

std::optional<double> SignalAlignment::matchRegion (const std::vector<float>& mono, double recordingRate, const Coarse& coarse,
                                                    const Alignment& guess, int from, int to, double reachSeconds) const
{
    const auto step = fineStepSeconds * recordingRate;
    const auto frames = (size_t) ((double) (to - from) * guess.framesPerSentFrame / step);
    auto pattern = envelope (sent, from, step / guess.framesPerSentFrame, frames);
    toLoudness (pattern, coarse.sentFloor);
    const auto mean = std::accumulate (pattern.begin(), pattern.end(), 0.0) / (double) frames;
    for (auto& value : pattern)
        value -= (float) mean;

    const auto reach = (size_t) std::ceil (reachSeconds / fineStepSeconds);
    const auto start = guess.recordingFrame (from) - (double) reach * step;
    auto heard = envelope (mono, start, step, frames + 2 * reach);
    toLoudness (heard, coarse.recordedFloor);
    std::vector<double> sums (heard.size() + 1, 0.0), squares (heard.size() + 1, 0.0);
    for (size_t i = 0; i < heard.size(); ++i)
    {
        sums[i + 1] = sums[i] + heard[i];
        squares[i + 1] = squares[i] + (double) heard[i] * heard[i];
    }

    // Normalised correlation: the pattern's silences count against sound
    // where they fall, so the sweeps' long stretches of sound cannot stand
    // in for the tone and the markers.
    std::optional<double> found;
    auto bestScore = 0.0;
    for (size_t lag = 0; lag <= 2 * reach; ++lag)
    {
        const auto total = sums[lag + frames] - sums[lag];
        const auto spread = squares[lag + frames] - squares[lag] - total * total / (double) frames;
        if (spread <= 0.0)
            continue;
        double product = 0.0;
        for (size_t i = 0; i < frames; ++i)
            product += (double) pattern[i] * heard[lag + i];
        const auto score = product / std::sqrt (spread);
        if (score > bestScore)
        {
            bestScore = score;
            found = start + (double) lag * step;
        }
    }
    return found;
}

std::optional<double> SignalAlignment::toneSpeed (const std::vector<float>& mono, double recordingRate, const Alignment& guess,
                                                  double reachSeconds) const
{
    const auto reach = reachSeconds * recordingRate;
    const auto from = (size_t) juce::jlimit (0.0, (double) mono.size(), guess.recordingFrame (signal.toneStart()) - reach);
    const auto to = (size_t) juce::jlimit (0.0, (double) mono.size(), guess.recordingFrame (signal.toneStart() + signal.toneLength()) + reach);
    if (to <= from + 1000)
        return std::nullopt;

    // Hann-weighted, so that the silence and sound around the tone leak
    // nothing onto its peak.
    std::vector<float> windowed (to - from);
    for (size_t i = 0; i < windowed.size(); ++i)
        windowed[i] = mono[from + i] * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * (double) i / (double) windowed.size()));
    const RealSpectrum transform (RealSpectrum::sizeFor (windowed.size()));
    const auto spectrum = transform.forward (windowed.data(), windowed.size());
    const auto binHz = recordingRate / transform.size();
    const auto lowest = (size_t) std::floor (TestSignal::toneHz * (1.0 - widestSpeedError) / binHz);
    const auto highest = std::min (spectrum.size() - 2, (size_t) std::ceil (TestSignal::toneHz * (1.0 + widestSpeedError) / binHz));
    if (lowest < 1 || highest <= lowest)
        return std::nullopt;
    auto peak = lowest;
    for (auto k = lowest; k <= highest; ++k)
        if (std::norm (spectrum[k]) > std::norm (spectrum[peak]))
            peak = k;
    // The vertex of the parabola through the log magnitudes around the peak.
    const auto level = [&] (size_t k) { return std::log (std::max (1e-30, (double) std::norm (spectrum[k]))); };
    const auto before = level (peak - 1), at = level (peak), after = level (peak + 1);
    const auto curvature = before - 2.0 * at + after;
    // Silence has no peak to give a pitch; its speed would be no number.
    if (! (curvature < 0.0))
        return std::nullopt;
    const auto vertex = 0.5 * (before - after) / curvature;
    return ((double) peak + vertex) * binHz / TestSignal::toneHz;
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

AlignmentResult SignalAlignment::locate (const juce::AudioBuffer<float>& recording, double recordingRate,
                                         const std::function<bool()>& isCancelled) const
{
    std::vector<float> mono ((size_t) recording.getNumSamples(), 0.0f);
    for (int channel = 0; channel < recording.getNumChannels(); ++channel)
        for (int i = 0; i < recording.getNumSamples(); ++i)
            mono[(size_t) i] += recording.getSample (channel, i);

    const auto coarse = matchEnvelopes (mono, recordingRate, isCancelled);
    if (isCancelled && isCancelled())
        return { std::nullopt, "interrupted" };
    Alignment guess;
    guess.framesPerSentFrame = recordingRate / TestSignal::sampleRate / coarse.speed;
    guess.offset = coarse.offsetSeconds * recordingRate;

    // The envelopes find the signal, but the shape the recorder gives each
    // sweep pulls their speed off by as much as a percent: enough to miss
    // the end of a long signal by seconds. The tone's pitch is the speed
    // itself; the opening (tone and start markers) then pins the offset
    // and the end marker, found where that speed puts it, the rest.
    const auto& markers = signal.markerStarts();
    const auto markerFrames = (int) signal.renderMarker().size();
    const auto seconds = [] (double s) { return (int) (s * TestSignal::sampleRate); };
    const auto signalSeconds = signal.length() / TestSignal::sampleRate;
    const auto openingReach = coarseSpeedError * signalSeconds + 0.5;
    if (const auto speed = toneSpeed (mono, recordingRate, guess, openingReach))
    {
        const auto toneFrame = guess.recordingFrame (signal.toneStart());
        guess.framesPerSentFrame = recordingRate / TestSignal::sampleRate / *speed;
        guess.offset = toneFrame - guess.framesPerSentFrame * signal.toneStart();
    }
    // From just before the tone to inside the gap after the second start
    // marker; from inside the gap before the end marker to inside the tail.
    const int openingFrom = signal.toneStart() - seconds (0.25), openingTo = markers[1] + markerFrames + seconds (1.0);
    const int closingFrom = markers[2] - seconds (1.5), closingTo = markers[2] + markerFrames + seconds (0.4);
    const auto opening = matchRegion (mono, recordingRate, coarse, guess, openingFrom, openingTo, openingReach);
    std::optional<double> closing;
    if (opening)
    {
        guess.offset = *opening - guess.framesPerSentFrame * openingFrom;
        closing = matchRegion (mono, recordingRate, coarse, guess, closingFrom, closingTo, toneSpeedError * signalSeconds + 0.1);
    }
    if (opening && closing)
    {
        // Further off than the tone's speed can be, the end matched
        // something else (its marker missing, say): let the marker tell.
        const auto framesPerSentFrame = (*closing - *opening) / (double) (closingFrom - openingFrom);
        if (std::abs (framesPerSentFrame / guess.framesPerSentFrame - 1.0) <= 2.0 * toneSpeedError)
        {
            guess.framesPerSentFrame = framesPerSentFrame;
            guess.offset = *opening - guess.framesPerSentFrame * openingFrom;
        }
    }

    const auto sentFramesPerRecordedFrame = 1.0 / guess.framesPerSentFrame;
    const auto marker = signal.renderMarker();
    const auto stretchedMarker = Resampler().read (marker.data(), marker.size(), 0.0, sentFramesPerRecordedFrame,
                                                   (size_t) ((double) marker.size() / sentFramesPerRecordedFrame));

    const char* names[] { "first start marker", "second start marker", "end marker" };
    std::array<double, 3> found {};
    for (size_t m = 0; m < found.size(); ++m)
    {
        const auto timed = timeMarker (mono, guess.recordingFrame (markers[m]), stretchedMarker, recordingRate);
        if (! timed)
            return { std::nullopt, juce::String ("no ") + names[m] + " found" };
        found[m] = *timed;
    }

    // Least squares through the three markers.
    double meanSent = 0.0, meanFound = 0.0;
    for (size_t m = 0; m < found.size(); ++m)
    {
        meanSent += markers[m] / 3.0;
        meanFound += found[m] / 3.0;
    }
    double covariance = 0.0, variance = 0.0;
    for (size_t m = 0; m < found.size(); ++m)
    {
        covariance += (markers[m] - meanSent) * (found[m] - meanFound);
        variance += (markers[m] - meanSent) * (markers[m] - meanSent);
    }
    Alignment alignment;
    alignment.framesPerSentFrame = covariance / variance;
    alignment.offset = meanFound - alignment.framesPerSentFrame * meanSent;
    alignment.speedError = recordingRate / TestSignal::sampleRate / alignment.framesPerSentFrame - 1.0;
    return { alignment, {} };
}

#include "VirtualRecorder.h"

#include "RealSpectrum.h"
#include "Resampler.h"
#include "responses/ResponseImage.h"

#include <random>

namespace
{
constexpr double rate = 96000.0;
// The distortion sees the signal below this only, so its harmonics stay
// below Nyquist instead of folding back as tones an analog machine never
// makes.
constexpr double distortionBandHz = 15000.0;

// Overlap-add in blocks: one transform of a whole 1000 s take would take
// gigabytes and most of a minute.
std::vector<float> convolved (const std::vector<float>& signal, const std::vector<float>& response)
{
    const RealSpectrum transform (RealSpectrum::sizeFor (4 * response.size()));
    const auto block = (size_t) transform.size() - response.size() + 1;
    const auto responseSpectrum = transform.forward (response.data(), response.size());
    std::vector<float> result (signal.size() + response.size(), 0.0f);
    for (size_t from = 0; from < signal.size(); from += block)
    {
        auto spectrum = transform.forward (signal.data() + from, std::min (block, signal.size() - from));
        for (size_t k = 0; k < spectrum.size(); ++k)
            spectrum[k] *= responseSpectrum[k];
        const auto part = transform.inverse (spectrum);
        for (size_t i = 0; i < part.size() && from + i < result.size(); ++i)
            result[from + i] += part[i];
    }
    return result;
}

// A linear-phase low-pass, steep enough (about 100 Hz from pass to stop)
// to stand for a brick wall, its delay taken out.
std::vector<float> lowPassed (const std::vector<float>& signal, double cornerHz)
{
    constexpr int half = 4096;
    constexpr double beta = 9.0;
    const auto bessel = [] (double x)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 60; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    std::vector<float> taps (2 * half + 1);
    const auto fraction = 2.0 * cornerHz / rate;
    for (int i = -half; i <= half; ++i)
    {
        const auto ratio = (double) i / half;
        const auto window = bessel (beta * std::sqrt (1.0 - ratio * ratio)) / bessel (beta);
        const auto sinc = i == 0 ? 1.0 : std::sin (M_PI * fraction * i) / (M_PI * fraction * i);
        taps[(size_t) (i + half)] = (float) (fraction * sinc * window);
    }
    auto result = convolved (signal, taps);
    result.erase (result.begin(), result.begin() + half);
    result.resize (signal.size());
    return result;
}
}

std::array<std::vector<float>, 2> VirtualRecorder::response() const
{
    return { responseimage::channelSamples (responseImage, 0), responseimage::channelSamples (responseImage, 1) };
}

juce::AudioBuffer<float> VirtualRecorder::record (const std::vector<float>& sent) const
{
    // Chebyshev polynomials: at the drive level a sine comes out with its
    // 2nd and 3rd harmonics at the stated amplitudes and its fundamental
    // unchanged, so the known gain stays the linear gain.
    const auto band = lowPassed (sent, distortionBandHz);
    std::vector<float> distorted (sent.size());
    for (size_t i = 0; i < sent.size(); ++i)
    {
        const auto u = (double) band[i] / driveAmplitude;
        distorted[i] = (float) (sent[i] + driveAmplitude * (secondHarmonic * 2.0 * u * u + thirdHarmonic * (4.0 * u * u * u - 3.0 * u)));
    }

    const auto known = response();
    const auto gain = juce::Decibels::decibelsToGain (gainDb);
    const auto latency = (int) std::lround (latencySeconds * recordingRate);
    // Recording frame m hears tape time m * speed on the sent clock.
    const auto step = (1.0 + speedError) * rate / recordingRate;
    const Resampler resampler;
    std::mt19937 generator (16);
    std::normal_distribution<float> noise (0.0f, (float) juce::Decibels::decibelsToGain (noiseDb, -300.0));

    const auto played = (int) ((double) sent.size() / step);
    juce::AudioBuffer<float> recording (2, latency + played + (int) recordingRate);
    recording.clear();
    for (int channel = 0; channel < 2; ++channel)
    {
        auto onTape = convolved (distorted, known[(size_t) channel]);
        for (auto& sample : onTape)
            sample *= (float) gain;
        const auto heard = resampler.read (onTape.data(), onTape.size(), 0.0, step, (size_t) played);
        recording.copyFrom (channel, latency, heard.data(), played);
        for (int i = 0; i < recording.getNumSamples(); ++i)
            recording.addSample (channel, i, noise (generator));
    }
    return recording;
}

#include "VirtualRecorder.h"

#include "RealSpectrum.h"
#include "Resampler.h"
#include "ResponseImage.h"

#include <random>

namespace
{
constexpr double rate = 96000.0;
// The distortion sees the signal below this only, so its harmonics stay
// below Nyquist instead of folding back as tones an analog machine never
// makes.
constexpr double distortionBandHz = 15000.0;

std::vector<float> lowPassed (const std::vector<float>& signal, double cornerHz)
{
    const RealSpectrum transform (RealSpectrum::sizeFor (signal.size()));
    auto spectrum = transform.forward (signal.data(), signal.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        if ((double) k * rate / transform.size() > cornerHz)
            spectrum[k] = 0.0f;
    auto result = transform.inverse (spectrum);
    result.resize (signal.size());
    return result;
}

std::vector<float> convolved (const std::vector<float>& signal, const std::vector<float>& response)
{
    const RealSpectrum transform (RealSpectrum::sizeFor (signal.size() + response.size()));
    auto spectrum = transform.forward (signal.data(), signal.size());
    const auto responseSpectrum = transform.forward (response.data(), response.size());
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] *= responseSpectrum[k];
    auto result = transform.inverse (spectrum);
    result.resize (signal.size() + response.size());
    return result;
}
}

std::array<std::vector<float>, 2> VirtualRecorder::response() const
{
    return { responsechecks::channelSamples (responseImage, 0), responsechecks::channelSamples (responseImage, 1) };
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

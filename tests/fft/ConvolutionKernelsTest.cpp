#include "fft/FourierTransform.h"
#include "fft/SpectralKernels.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <random>
#include <vector>

// The framework's convolution engine must do its work between the
// transforms with the program's kernels: the framework's own loops give the
// same convolution, rounded differently and several times slower, so only
// the rounding tells them apart. One block through a response shorter than
// one partition is one product of two spectra, which this test works out
// with the same transforms and kernels, step by step as the engine takes
// them, and then asks for the same bits.
TEST (ConvolutionKernels, AreWhatTheFrameworksEngineRuns)
{
    constexpr int blockSize = 64;
    // The engine's first partitions at this block size: 64 samples in
    // transforms of four times that.
    constexpr int fftSize = 4 * blockSize;

    std::mt19937 generator (7);
    std::uniform_real_distribution<float> distribution (-0.5f, 0.5f);
    std::vector<float> response (100), signal (blockSize);
    for (auto& value : response)
        value = distribution (generator);
    for (auto& value : signal)
        value = distribution (generator);

    juce::dsp::Convolution convolution;
    juce::AudioBuffer<float> responseBuffer (1, (int) response.size());
    responseBuffer.copyFrom (0, 0, response.data(), (int) response.size());
    convolution.loadImpulseResponse (std::move (responseBuffer), 48000.0, juce::dsp::Convolution::Stereo::no,
                                     juce::dsp::Convolution::Trim::no, juce::dsp::Convolution::Normalise::no);
    convolution.prepare ({ 48000.0, (juce::uint32) blockSize, 1 });

    juce::AudioBuffer<float> block (1, blockSize);
    block.copyFrom (0, 0, signal.data(), blockSize);
    juce::dsp::AudioBlock<float> audio (block);
    convolution.process (juce::dsp::ProcessContextReplacing<float> (audio));

    const auto& kernels = SpectralKernels::inUse();
    const FourierTransform forward (fftSize, FourierTransform::Kind::realForward);
    const FourierTransform inverse (fftSize, FourierTransform::Kind::realInverse);
    const auto spectrumOf = [&] (const std::vector<float>& samples)
    {
        std::vector<float> data (2 * fftSize, 0.0f);
        std::copy (samples.begin(), samples.end(), data.begin());
        forward.perform (data.data(), data.data());
        kernels.conjugateMirror (data.data(), fftSize);
        kernels.split (data.data(), fftSize);
        return data;
    };

    const auto signalSpectrum = spectrumOf (signal);
    const auto responseSpectrum = spectrumOf (response);
    std::vector<float> expected (2 * fftSize, 0.0f);
    kernels.multiplyAccumulate (signalSpectrum.data(), responseSpectrum.data(), expected.data(), fftSize);
    kernels.interleave (expected.data(), fftSize);
    inverse.perform (expected.data(), expected.data());
    juce::FloatVectorOperations::multiply (expected.data(), 1.0f / (float) fftSize, fftSize);

    for (int n = 0; n < blockSize; ++n)
        ASSERT_EQ (block.getSample (0, n), expected[(size_t) n]) << "sample " << n;
}

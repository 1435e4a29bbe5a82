/*
 * Wraps a forward and an inverse real transform of one fixed size, so a spectrum from forward can
 * go straight back through inverse.
 */
#include "RealSpectrum.h"

#include <juce_core/juce_core.h>

#include <algorithm>

RealSpectrum::RealSpectrum (int n)
    : transformSize (n),
      forwardTransform (n, FourierTransform::Kind::realForward),
      inverseTransform (n, FourierTransform::Kind::realInverse)
{
}

// Rounds up to a power of two: 96000 frames give 131072.
int RealSpectrum::sizeFor (std::size_t frames)
{
    return juce::nextPowerOfTwo ((int) frames);
}

std::vector<std::complex<float>> RealSpectrum::forward (const float* samples, std::size_t count) const
{
    // Both transforms work in place on interleaved real and imaginary parts. n real samples give n
    // / 2 + 1 bins, hence n + 2 floats: size 8 needs 10.
    std::vector<float> buffer ((size_t) transformSize + 2, 0.0f);
    std::copy_n (samples, std::min (count, (std::size_t) transformSize), buffer.begin());
    forwardTransform.perform (buffer.data(), buffer.data());
    std::vector<std::complex<float>> spectrum ((size_t) transformSize / 2 + 1);
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] = { buffer[2 * k], buffer[2 * k + 1] };
    return spectrum;
}

std::vector<float> RealSpectrum::inverse (const std::vector<std::complex<float>>& spectrum) const
{
    std::vector<float> buffer ((size_t) transformSize + 2, 0.0f);
    // Surplus bins are ignored and absent ones stay zero.
    for (size_t k = 0; k < std::min (spectrum.size(), (size_t) transformSize / 2 + 1); ++k)
    {
        buffer[2 * k] = spectrum[k].real();
        buffer[2 * k + 1] = spectrum[k].imag();
    }
    inverseTransform.perform (buffer.data(), buffer.data());
    buffer.resize ((size_t) transformSize);
    const auto scale = 1.0f / (float) transformSize;
    for (auto& sample : buffer)
        sample *= scale;
    return buffer;
}

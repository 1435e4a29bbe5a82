#pragma once

#include "fft/FourierTransform.h"

#include <complex>
#include <vector>

// The real FFT of the plug-in's engine, on whole vectors: padded to the
// transform's size on the way in, scaled by 1/n on the way back.
class RealSpectrum
{
public:
    explicit RealSpectrum (int size);

    int size() const { return transformSize; }
    std::vector<std::complex<float>> forward (const float* samples, std::size_t count) const;
    std::vector<float> inverse (const std::vector<std::complex<float>>& spectrum) const;

    static int sizeFor (std::size_t frames);

private:
    int transformSize;
    FourierTransform forwardTransform, inverseTransform;
};

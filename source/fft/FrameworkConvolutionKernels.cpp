/* SpectralKernels, as the framework's convolution engine calls them between
   its transforms (patches/juce/convolution-spectral-kernels.patch): the
   framework's juce_Convolution.cpp includes this file before its engine,
   outside its own namespace.

   The engine's own inverse step rebuilds the whole conjugate-symmetric
   spectrum; SpectralKernels::interleave writes only the frequencies
   0 .. fftSize/2, which is all FourierTransformEngine's real inverse reads
   (FrameworkFftEngine.cpp). The two are registered together. */

#include "fft/SpectralKernels.h"

namespace ConvolutionKernels
{
inline void prepareForConvolution (float* samples, std::size_t fftSize) noexcept
{
    SpectralKernels::inUse().split (samples, fftSize);
}

inline void multiplyAccumulate (const float* input, const float* impulse, float* output, std::size_t fftSize) noexcept
{
    SpectralKernels::inUse().multiplyAccumulate (input, impulse, output, fftSize);
}

inline void updateSymmetricFrequencyDomainData (float* samples, std::size_t fftSize) noexcept
{
    SpectralKernels::inUse().interleave (samples, fftSize);
}
} // namespace ConvolutionKernels

#pragma once

#include "fft/InstructionSet.h"

#include <cstddef>

/* The convolution engine's work between its transforms, for one partition
   of fftSize points. Between them a spectrum is held split: the real parts
   of the frequencies 0 .. fftSize/2 - 1 first, then their imaginary parts
   (that of frequency 0 always zero), then the real part of the middle
   frequency at fftSize. That is the framework engine's own layout, so the
   responses it prepares and the ones prepared here mix freely; the kernels
   only do the same sums faster, in one pass where the framework makes four.

   Each function works in place on the engine's partition buffers, which hold
   2 * fftSize floats; the upper half is scratch. The framework's
   convolution engine calls them (patches/juce/convolution-spectral-kernels
   .patch, FrameworkConvolutionKernels.cpp). */
struct SpectralKernels
{
    // From the real transform's output (frequencies 0 .. fftSize/2 as
    // interleaved pairs) to the split layout.
    void (*split) (float* data, std::size_t fftSize) noexcept;

    // accumulator += input * response, frequency by frequency.
    void (*multiplyAccumulate) (const float* input, const float* response, float* accumulator, std::size_t fftSize) noexcept;

    // From the split layout back to interleaved pairs 0 .. fftSize/2, the
    // imaginary parts of the first and the middle frequency zero: what the
    // real inverse transform reads.
    void (*interleave) (float* data, std::size_t fftSize) noexcept;

    // spectrum[k] = conj (spectrum[size - k]) for k = size/2 .. size - 1, as
    // interleaved pairs: a real signal's negative frequencies from its
    // positive ones, which the framework's FFT class promises by default.
    void (*conjugateMirror) (float* spectrum, std::size_t size) noexcept;

    InstructionSet instructionSet;

    // The kernels for a set this build compiled and the processor runs
    // (InstructionSets::available()).
    static const SpectralKernels& forInstructionSet (InstructionSet) noexcept;

    // The ones every engine uses: InstructionSets::inUse().
    static const SpectralKernels& inUse() noexcept;
};

#pragma once

#include "fft/InstructionSet.h"

#include <cstddef>
#include <vector>

/* A power-of-two FFT in single precision for the convolution engine.

   Everything that costs memory is worked out in the constructor; perform()
   neither allocates nor locks, so it is safe on the audio thread, and one
   object may be performed from several threads at once.

   Conventions: the forward transform uses exp(-2 pi i jk / n), the inverse
   exp(+2 pi i jk / n), and neither is scaled. Complex numbers are pairs of
   floats (real, imaginary).
   - complexForward / complexInverse: n complex numbers in, n out.
   - realForward: n reals in, the n/2 + 1 non-negative frequencies out.
   - realInverse: those n/2 + 1 frequencies in, n reals out. The imaginary
     parts of the first and last frequency are taken as zero.
   Input and output may be the same array or arrays that do not overlap. An
   in-place real transform needs room for n + 2 floats. */
class FourierTransform
{
public:
    enum class Kind
    {
        complexForward,
        complexInverse,
        realForward,
        realInverse
    };

    /** size must be a power of two, at least 1. The butterflies run on the
        process's kernels (InstructionSets::inUse()), or on the set given,
        which must be one of InstructionSets::available(). */
    FourierTransform (int size, Kind kind);
    FourierTransform (int size, Kind kind, InstructionSet);

    void perform (const float* input, float* output) const noexcept;

    // The kernels this process's transforms run ("portable", "sse2" or
    // "avx2"), so benchmarks can say which one their figures are of.
    static const char* instructionSet() noexcept;

private:
    void transformComplexInPlace (float* data) const noexcept;
    void splitRealSpectrum (float* data) const noexcept;
    void joinRealSpectrum (const float* input, float* output) const noexcept;

    // The butterflies of span 1, of span 2 and of the wider spans, for one
    // instruction set; and the frequency pairs of splitRealSpectrum and
    // joinRealSpectrum from 1 on that it does, returning the first one left
    // for the scalar loop.
    struct Stages
    {
        void (*first) (float* data, int numComplex) noexcept;
        using Later = void (*) (float* data, int numComplex, int span, const float* twiddleReal, const float* twiddleImaginary) noexcept;
        Later spanTwo, wider;
        int (*splitRealFrom) (float* data, int m, const float* twiddles) noexcept;
        int (*joinRealFrom) (const float* input, float* output, int m, const float* twiddles) noexcept;
    };
    static Stages stagesFor (InstructionSet) noexcept;

    int size;
    Kind kind;
    Stages stages;
    // The complex transform every kind runs: n points, or n / 2 for real data.
    int complexSize;

    // Bit-reversed order, as pairs of complex indices to swap.
    std::vector<unsigned int> reorderSwaps;
    // Radix-2 twiddles of the stages of span 2, 4, ..., each at complex
    // offset span - 1 (span 1 needs none), laid out as the vector kernel
    // multiplies: (re, re) and (-im, im).
    std::vector<float> stageTwiddleReal;
    std::vector<float> stageTwiddleImaginary;
    // exp(-+ 2 pi i k / n) for k = 0 .. n / 4, which turn the half-size
    // complex transform into a real one and back.
    std::vector<float> realTwiddles;
};

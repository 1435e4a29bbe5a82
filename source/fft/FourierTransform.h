#pragma once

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

    /** size must be a power of two, at least 1. */
    FourierTransform (int size, Kind kind);

    void perform (const float* input, float* output) const noexcept;

    // The kernel this build compiled in ("SSE2" on every x86-64 build, else
    // "portable"): chosen by the compiler, never at run time, so benchmarks
    // can say which one their figures are of.
    static const char* instructionSet() noexcept;

private:
    void transformComplexInPlace (float* data) const noexcept;
    void splitRealSpectrum (float* data) const noexcept;
    void joinRealSpectrum (const float* input, float* output) const noexcept;

    int size;
    Kind kind;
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

/*
 * Provides four kernels on spectra as one table per instruction set, and picks the table the
 * process uses. Split takes interleaved (real, imaginary) pairs apart, multiplyAccumulate adds
 * products of separated spectra to an accumulator, interleave restores the pairs, and
 * conjugateMirror fills the frequencies above the middle from those below. The SSE2 versions do
 * whole vector steps and pass the remaining frequencies to the scalar helpers, which take the
 * index to start from. Interleave runs downwards and so handles its remainder first.
 */
#include "fft/SpectralKernels.h"
#include "fft/SpectralKernelsScalar.h"

#if defined(__x86_64__)
 #include <emmintrin.h>
#endif

// The wide kernels live in SpectralKernelsAvx2.cpp, the only file compiled
// for those instructions.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define QS_SPECTRAL_AVX2 1
namespace spectralkernels::avx2
{
void split (float*, std::size_t) noexcept;
void multiplyAccumulate (const float*, const float*, float*, std::size_t) noexcept;
void interleave (float*, std::size_t) noexcept;
void conjugateMirror (float*, std::size_t) noexcept;
}
#else
 #define QS_SPECTRAL_AVX2 0
#endif

namespace
{
using namespace spectralkernels::scalar;

namespace portable
{
void split (float* data, std::size_t fftSize) noexcept { splitFrom (0, data, fftSize); }

void multiplyAccumulate (const float* input, const float* response, float* accumulator, std::size_t fftSize) noexcept
{
    multiplyAccumulateFrom (0, input, response, accumulator, fftSize);
}

void interleave (float* data, std::size_t fftSize) noexcept
{
    startInterleave (data, fftSize);
    interleaveDown (fftSize / 2, 0, data, fftSize);
    finishInterleave (data, fftSize);
}

void conjugateMirror (float* spectrum, std::size_t size) noexcept { conjugateMirrorFrom (size / 2, spectrum, size); }
} // namespace portable

#if defined(__x86_64__)
namespace sse2
{
void split (float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    auto* imaginary = scratchOf (data, fftSize);
    std::size_t k = 0;

    // Four frequencies a step; the stores stay below the next loads.
    for (; k + 4 <= half; k += 4)
    {
        // The step at k reads floats 2k to 2k + 7 and writes reals to k to k + 3. At k = 4 it
        // reads 8 to 15 and writes 4 to 7, which earlier steps have already consumed. Both loads
        // must precede the stores, since at k = 0 the ranges overlap.
        const auto low = _mm_loadu_ps (data + 2 * k);
        const auto high = _mm_loadu_ps (data + 2 * k + 4);
        // The odd positions of the two registers are the four imaginary parts, the even positions
        // the four reals.
        _mm_storeu_ps (imaginary + k, _mm_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1)));
        _mm_storeu_ps (data + k, _mm_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0)));
    }

    splitFrom (k, data, fftSize);
}

void multiplyAccumulate (const float* input, const float* response, float* accumulator, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    std::size_t k = 0;

    // Real parts lie at 0 to half - 1 and imaginary parts from half on, in all three arrays. With
    // half = 6 one step does 0 to 3 and the scalar helper starts at 4.
    for (; k + 4 <= half; k += 4)
    {
        const auto ar = _mm_loadu_ps (input + k), ai = _mm_loadu_ps (input + half + k);
        const auto br = _mm_loadu_ps (response + k), bi = _mm_loadu_ps (response + half + k);
        // (ar + i ai)(br + i bi), with real and imaginary parts in separate registers, so no
        // shuffling is needed.
        const auto real = _mm_sub_ps (_mm_mul_ps (ar, br), _mm_mul_ps (ai, bi));
        const auto imaginary = _mm_add_ps (_mm_mul_ps (ar, bi), _mm_mul_ps (ai, br));
        _mm_storeu_ps (accumulator + k, _mm_add_ps (_mm_loadu_ps (accumulator + k), real));
        _mm_storeu_ps (accumulator + half + k, _mm_add_ps (_mm_loadu_ps (accumulator + half + k), imaginary));
    }

    multiplyAccumulateFrom (k, input, response, accumulator, fftSize);
}

void interleave (float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    const auto* imaginary = scratchOf (data, fftSize);
    startInterleave (data, fftSize);

    // Downwards from the top: first the frequencies above the last whole
    // step of four, then four at a time, each step's loads before its stores.
    for (auto k = interleaveDown (half, half - half % 4, data, fftSize); k >= 4; k -= 4)
    {
        // The step writes floats 2k - 8 to 2k - 1 and the reals still to be read lie below k - 4,
        // so going down destroys none of them: k = 8 writes 8 to 15 while the next step needs 0 to
        // 3. Going up, the first step would overwrite reals 4 to 7.
        const auto real = _mm_loadu_ps (data + k - 4);
        const auto imag = _mm_loadu_ps (imaginary + k - 4);
        _mm_storeu_ps (data + 2 * (k - 4), _mm_unpacklo_ps (real, imag));
        _mm_storeu_ps (data + 2 * (k - 4) + 4, _mm_unpackhi_ps (real, imag));
    }

    finishInterleave (data, fftSize);
}

void conjugateMirror (float* spectrum, std::size_t size) noexcept
{
    // Only the sign bits of lanes 1 and 3 are set, so the XOR negates the imaginary parts and
    // leaves the reals alone.
    const auto negateImaginary = _mm_castsi128_ps (_mm_setr_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000));
    auto k = size / 2;

    // Two frequencies a step, read from below the middle in reverse order.
    for (; k + 2 <= size; k += 2)
    {
        // Loads frequencies size - k - 1 and size - k, the mirrors of k + 1 and k. For size 8, k =
        // 4 reads 3 and 4 to write 4 and 5, then k = 6 reads 1 and 2 to write 6 and 7. The middle
        // one is its own mirror and receives its own conjugate.
        const auto source = _mm_loadu_ps (spectrum + 2 * (size - k - 1));
        // Exchanges the two complex numbers but keeps each real part before its imaginary part.
        const auto reversed = _mm_shuffle_ps (source, source, _MM_SHUFFLE (1, 0, 3, 2));
        _mm_storeu_ps (spectrum + 2 * k, _mm_xor_ps (reversed, negateImaginary));
    }

    conjugateMirrorFrom (k, spectrum, size);
}
} // namespace sse2
#endif

// The entries are matched by position, and split, interleave and conjugateMirror share one
// signature, so exchanging them would still compile.
constexpr SpectralKernels portableKernels { portable::split, portable::multiplyAccumulate, portable::interleave,
                                            portable::conjugateMirror, InstructionSet::portable };
#if defined(__x86_64__)
constexpr SpectralKernels sse2Kernels { sse2::split, sse2::multiplyAccumulate, sse2::interleave,
                                        sse2::conjugateMirror, InstructionSet::sse2 };
#endif
#if QS_SPECTRAL_AVX2
constexpr SpectralKernels avx2Kernels { spectralkernels::avx2::split, spectralkernels::avx2::multiplyAccumulate,
                                        spectralkernels::avx2::interleave, spectralkernels::avx2::conjugateMirror,
                                        InstructionSet::avx2 };
#endif
} // namespace

const SpectralKernels& SpectralKernels::forInstructionSet (InstructionSet set) noexcept
{
    // As a set without compiled kernels falls through to the next narrower table, the set recorded
    // in the returned table can differ from the one asked for.
    switch (set)
    {
        case InstructionSet::avx2:
#if QS_SPECTRAL_AVX2
            return avx2Kernels;
#endif
        case InstructionSet::sse2:
#if defined(__x86_64__)
            return sse2Kernels;
#endif
        case InstructionSet::portable:
            break;
    }
    return portableKernels;
}

const SpectralKernels& SpectralKernels::inUse() noexcept
{
    // The tables are constants that live as long as the program, so the reference stays valid and
    // later calls only read it.
    static const auto& chosen = forInstructionSet (InstructionSets::inUse());
    return chosen;
}

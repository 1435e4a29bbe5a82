// The spectral kernels for processors with AVX2 and FMA: eight frequencies
// a step, each product-and-sum rounded once. This file alone is compiled for
// those instructions, and SpectralKernels calls it only where the processor
// has them.

#include "fft/SpectralKernelsScalar.h"

#include <immintrin.h>

namespace spectralkernels::avx2
{
using namespace spectralkernels::scalar;

namespace
{
// 128-bit lanes (a b | c d) as (a c | b d): undoes the lane-wise shuffles.
__m256 acrossLanes (__m256 value) noexcept
{
    return _mm256_castpd_ps (_mm256_permute4x64_pd (_mm256_castps_pd (value), _MM_SHUFFLE (3, 1, 2, 0)));
}
}

void split (float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    auto* imaginary = scratchOf (data, fftSize);
    std::size_t k = 0;

    // The stores stay below the next step's loads.
    for (; k + 8 <= half; k += 8)
    {
        const auto low = _mm256_loadu_ps (data + 2 * k);
        const auto high = _mm256_loadu_ps (data + 2 * k + 8);
        _mm256_storeu_ps (imaginary + k, acrossLanes (_mm256_shuffle_ps (low, high, _MM_SHUFFLE (3, 1, 3, 1))));
        _mm256_storeu_ps (data + k, acrossLanes (_mm256_shuffle_ps (low, high, _MM_SHUFFLE (2, 0, 2, 0))));
    }

    splitFrom (k, data, fftSize);
}

void multiplyAccumulate (const float* input, const float* response, float* accumulator, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    std::size_t k = 0;

    for (; k + 8 <= half; k += 8)
    {
        const auto ar = _mm256_loadu_ps (input + k), ai = _mm256_loadu_ps (input + half + k);
        const auto br = _mm256_loadu_ps (response + k), bi = _mm256_loadu_ps (response + half + k);
        const auto real = _mm256_fnmadd_ps (ai, bi, _mm256_fmadd_ps (ar, br, _mm256_loadu_ps (accumulator + k)));
        const auto imaginary = _mm256_fmadd_ps (ai, br, _mm256_fmadd_ps (ar, bi, _mm256_loadu_ps (accumulator + half + k)));
        _mm256_storeu_ps (accumulator + k, real);
        _mm256_storeu_ps (accumulator + half + k, imaginary);
    }

    multiplyAccumulateFrom (k, input, response, accumulator, fftSize);
}

void interleave (float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    const auto* imaginary = scratchOf (data, fftSize);
    startInterleave (data, fftSize);

    // Downwards from the top, each step's loads before its stores.
    for (auto k = interleaveDown (half, half - half % 8, data, fftSize); k >= 8; k -= 8)
    {
        const auto real = acrossLanes (_mm256_loadu_ps (data + k - 8));
        const auto imag = acrossLanes (_mm256_loadu_ps (imaginary + k - 8));
        _mm256_storeu_ps (data + 2 * (k - 8), _mm256_unpacklo_ps (real, imag));
        _mm256_storeu_ps (data + 2 * (k - 8) + 8, _mm256_unpackhi_ps (real, imag));
    }

    finishInterleave (data, fftSize);
}

void conjugateMirror (float* spectrum, std::size_t size) noexcept
{
    const auto negateImaginary = _mm256_castsi256_ps (_mm256_setr_epi32 (0, (int) 0x80000000, 0, (int) 0x80000000,
                                                                         0, (int) 0x80000000, 0, (int) 0x80000000));
    const auto reverseFrequencies = _mm256_setr_epi32 (6, 7, 4, 5, 2, 3, 0, 1);
    auto k = size / 2;

    // Four frequencies a step, read from below the middle in reverse order.
    for (; k + 4 <= size; k += 4)
    {
        const auto source = _mm256_loadu_ps (spectrum + 2 * (size - k - 3));
        const auto reversed = _mm256_permutevar8x32_ps (source, reverseFrequencies);
        _mm256_storeu_ps (spectrum + 2 * k, _mm256_xor_ps (reversed, negateImaginary));
    }

    conjugateMirrorFrom (k, spectrum, size);
}
} // namespace spectralkernels::avx2

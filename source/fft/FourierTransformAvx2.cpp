// FourierTransform's butterflies for processors with AVX2 and FMA: four
// butterflies a step. This file alone is compiled for those instructions,
// and FourierTransform calls it only where the processor has them.

#include <immintrin.h>

namespace fouriertransform::avx2
{
// The stages of span 4 and more; the twiddles are laid out as the narrow
// kernel reads them, (re, re) and (-im, im) for each butterfly.
void laterStage (float* data, int numComplex, int span, const float* twiddleReal, const float* twiddleImaginary) noexcept
{
    for (int group = 0; group < numComplex; group += 2 * span)
    {
        auto* top = data + 2 * group;
        auto* bottom = top + 2 * span;

        for (int j = 0; j < 2 * span; j += 8)
        {
            const auto a = _mm256_loadu_ps (top + j);
            const auto b = _mm256_loadu_ps (bottom + j);
            const auto swapped = _mm256_permute_ps (b, _MM_SHUFFLE (2, 3, 0, 1));
            const auto product = _mm256_fmadd_ps (b, _mm256_loadu_ps (twiddleReal + j),
                                                  _mm256_mul_ps (swapped, _mm256_loadu_ps (twiddleImaginary + j)));
            _mm256_storeu_ps (top + j, _mm256_add_ps (a, product));
            _mm256_storeu_ps (bottom + j, _mm256_sub_ps (a, product));
        }
    }
}
} // namespace fouriertransform::avx2

namespace fouriertransform::avx2
{
namespace
{
// Four complex numbers in reverse order.
__m256 reversed (__m256 value) noexcept
{
    return _mm256_permutevar8x32_ps (value, _mm256_setr_epi32 (6, 7, 4, 5, 2, 3, 0, 1));
}

__m256 conjugate (__m256 value) noexcept
{
    return _mm256_xor_ps (value, _mm256_setr_ps (0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f));
}

// i * value.
__m256 timesI (__m256 value) noexcept
{
    return _mm256_xor_ps (_mm256_permute_ps (value, _MM_SHUFFLE (2, 3, 0, 1)),
                          _mm256_setr_ps (-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f));
}

// w * value for interleaved complex numbers.
__m256 multiply (__m256 w, __m256 value) noexcept
{
    return _mm256_fmaddsub_ps (_mm256_moveldup_ps (w), value,
                               _mm256_mul_ps (_mm256_movehdup_ps (w), _mm256_permute_ps (value, _MM_SHUFFLE (2, 3, 0, 1))));
}
}

// FourierTransform::splitRealSpectrum's pairs (k, m - k), four a step while
// the two sides stay apart: X[k] = E + W^k O, X[m-k] = conj (E - W^k O).
int splitRealFrom (float* data, int m, const float* twiddles) noexcept
{
    const auto half = _mm256_set1_ps (0.5f);
    int k = 1;

    for (; k + 4 <= m / 2; k += 4)
    {
        auto* zk = data + 2 * k;
        auto* zmk = data + 2 * (m - k - 3);
        const auto low = _mm256_loadu_ps (zk);
        const auto high = conjugate (reversed (_mm256_loadu_ps (zmk)));
        const auto even = _mm256_mul_ps (half, _mm256_add_ps (low, high));
        // (low - high) / 2i
        const auto odd = _mm256_mul_ps (half, timesI (_mm256_sub_ps (high, low)));
        const auto turned = multiply (_mm256_loadu_ps (twiddles + 2 * k), odd);
        _mm256_storeu_ps (zk, _mm256_add_ps (even, turned));
        _mm256_storeu_ps (zmk, reversed (conjugate (_mm256_sub_ps (even, turned))));
    }

    return k;
}

// FourierTransform::joinRealSpectrum's pairs: 2 Z[k] = A + iB and
// 2 Z[m-k] = conj (A - iB).
int joinRealFrom (const float* input, float* output, int m, const float* twiddles) noexcept
{
    int k = 1;

    for (; k + 4 <= m / 2; k += 4)
    {
        const auto low = _mm256_loadu_ps (input + 2 * k);
        const auto high = conjugate (reversed (_mm256_loadu_ps (input + 2 * (m - k - 3))));
        const auto sum = _mm256_add_ps (low, high);
        const auto turned = timesI (multiply (_mm256_loadu_ps (twiddles + 2 * k), _mm256_sub_ps (low, high)));
        _mm256_storeu_ps (output + 2 * k, _mm256_add_ps (sum, turned));
        _mm256_storeu_ps (output + 2 * (m - k - 3), reversed (conjugate (_mm256_sub_ps (sum, turned))));
    }

    return k;
}
} // namespace fouriertransform::avx2

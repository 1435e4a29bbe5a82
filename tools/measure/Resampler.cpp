#include "Resampler.h"

#include <algorithm>
#include <cstdint>
#include <cmath>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
#endif

namespace
{
// 48 zero crossings a side and a cut-off at 92 % of the lower Nyquist
// frequency: flat to within 0.001 dB up to 41 kHz at 96 kHz, where the
// sweep ends, and more than 80 dB down where aliases would fall.
constexpr int zeroCrossings = 48;
constexpr int phases = 1024;
constexpr double cutoff = 0.92;
constexpr double kaiserBeta = 8.6;

double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

// sum of a[j] x[j] and of b[j] x[j], j < count (a multiple of 4).
void dotProducts (const float* a, const float* b, const float* x, int count, float& sumA, float& sumB)
{
#if defined(__SSE2__) || defined(_M_X64)
    auto accumulatorA = _mm_setzero_ps(), accumulatorB = _mm_setzero_ps();
    for (int j = 0; j < count; j += 4)
    {
        const auto samples = _mm_loadu_ps (x + j);
        accumulatorA = _mm_add_ps (accumulatorA, _mm_mul_ps (_mm_load_ps (a + j), samples));
        accumulatorB = _mm_add_ps (accumulatorB, _mm_mul_ps (_mm_load_ps (b + j), samples));
    }
    alignas (16) float lanesA[4], lanesB[4];
    _mm_store_ps (lanesA, accumulatorA);
    _mm_store_ps (lanesB, accumulatorB);
    sumA = (lanesA[0] + lanesA[1]) + (lanesA[2] + lanesA[3]);
    sumB = (lanesB[0] + lanesB[1]) + (lanesB[2] + lanesB[3]);
#else
    sumA = sumB = 0.0f;
    for (int j = 0; j < count; ++j)
    {
        sumA += a[j] * x[j];
        sumB += b[j] * x[j];
    }
#endif
}
}

Resampler::Resampler()
{
    const auto points = zeroCrossings * phases + 1;
    kernel.resize ((size_t) points);
    const auto norm = besselI0 (kaiserBeta);
    for (int i = 0; i < points; ++i)
    {
        const auto x = (double) i / phases;
        const auto ratio = x / zeroCrossings;
        const auto window = besselI0 (kaiserBeta * std::sqrt (std::max (0.0, 1.0 - ratio * ratio))) / norm;
        const auto sinc = i == 0 ? 1.0 : std::sin (M_PI * x) / (M_PI * x);
        kernel[(size_t) i] = (float) (sinc * window);
    }
}

std::vector<float> Resampler::read (const float* input, std::size_t inputLength, double first, double step, std::size_t count) const
{
    // Reading faster than the input runs lowers the cut-off with it. The
    // table is walked a whole number of entries a tap, so that every tap of
    // one output shares its interpolation weight: the taps then come from a
    // polyphase table as two plain dot products.
    const auto tableStep = std::max (1, (int) std::lround (cutoff * std::min (1.0, 1.0 / step) * phases));
    const auto scale = (float) tableStep / (float) phases;
    const auto end = (int) kernel.size() - 1;
    const auto entry = [&] (int index) { return index < end ? kernel[(size_t) index] : 0.0f; };

    // Row p holds the taps at input frames below - side + 1 ... below + side
    // for table offset p: values, then their change per unit of weight.
    const auto side = end / tableStep + 1;
    const auto taps = (2 * side + 3) / 4 * 4;
    const auto rowLength = 2 * taps;
    std::vector<float> table ((size_t) (tableStep * rowLength) + 4, 0.0f);
    auto* rows = table.data() + (4 - (reinterpret_cast<std::uintptr_t> (table.data()) / sizeof (float)) % 4) % 4;
    for (int p = 0; p < tableStep; ++p)
    {
        auto* values = rows + p * rowLength;
        auto* slopes = values + taps;
        for (int i = 0; i < side; ++i)
        {
            // Left of the position, frame below - i: table p + i P, weight w.
            const auto left = p + i * tableStep;
            values[side - 1 - i] = entry (left);
            slopes[side - 1 - i] = entry (left + 1) - entry (left);
            // Right, frame below + 1 + i: table (i + 1) P - p - w.
            const auto right = (i + 1) * tableStep - p - 1;
            values[side + i] = entry (right + 1);
            slopes[side + i] = entry (right) - entry (right + 1);
        }
    }

    const auto length = (long) inputLength;
    std::vector<float> output (count, 0.0f);
    for (std::size_t n = 0; n < count; ++n)
    {
        const auto position = first + (double) n * step;
        const auto below = (long) std::floor (position);
        const auto offset = (position - (double) below) * tableStep;
        const auto p = std::min (tableStep - 1, (int) offset);
        const auto weight = (float) (offset - p);
        const auto* values = rows + p * rowLength;
        const auto* slopes = values + taps;
        const auto firstFrame = below - side + 1;
        float sum = 0.0f, change = 0.0f;
        if (firstFrame >= 0 && firstFrame + taps <= length)
            dotProducts (values, slopes, input + firstFrame, taps, sum, change);
        else
            // Near the ends: only the frames that exist.
            for (auto j = std::max (0L, -firstFrame); j < 2 * side && firstFrame + j < length; ++j)
            {
                sum += values[j] * input[firstFrame + j];
                change += slopes[j] * input[firstFrame + j];
            }
        output[n] = (sum + weight * change) * scale;
    }
    return output;
}

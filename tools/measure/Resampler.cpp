#include "Resampler.h"

#include <algorithm>
#include <cmath>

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
    // Reading faster than the input runs lowers the cut-off with it.
    const auto scale = cutoff * std::min (1.0, 1.0 / step);
    const auto reach = (double) zeroCrossings / scale;
    const auto length = (long) inputLength;
    std::vector<float> output (count, 0.0f);

    for (std::size_t n = 0; n < count; ++n)
    {
        const auto position = first + (double) n * step;
        const auto from = std::max (0L, (long) std::ceil (position - reach));
        const auto to = std::min (length - 1, (long) std::floor (position + reach));
        double sum = 0.0;
        for (auto k = from; k <= to; ++k)
        {
            const auto tablePosition = std::abs (position - (double) k) * scale * phases;
            const auto index = (std::size_t) tablePosition;
            if (index + 1 >= kernel.size())
                continue;
            const auto fraction = (float) (tablePosition - (double) index);
            const auto weight = kernel[index] + fraction * (kernel[index + 1] - kernel[index]);
            sum += (double) (weight * input[k]);
        }
        output[n] = (float) (sum * scale);
    }
    return output;
}

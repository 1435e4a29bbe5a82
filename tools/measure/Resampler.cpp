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
    const auto tableStep = scale * phases;
    const auto lastIndex = (double) (kernel.size() - 2);
    const auto length = (long) inputLength;
    std::vector<float> output (count, 0.0f);

    // The kernel is even: walk out from the position to either side, the
    // table position growing by a fixed step a tap.
    const auto side = [&] (long k, long direction, double tablePosition)
    {
        float sum = 0.0f;
        for (; tablePosition < lastIndex && k >= 0 && k < length; k += direction, tablePosition += tableStep)
        {
            const auto index = (std::size_t) tablePosition;
            const auto fraction = (float) (tablePosition - (double) index);
            sum += (kernel[index] + fraction * (kernel[index + 1] - kernel[index])) * input[k];
        }
        return sum;
    };

    for (std::size_t n = 0; n < count; ++n)
    {
        const auto position = first + (double) n * step;
        const auto below = (long) std::floor (position);
        const auto fraction = position - (double) below;
        auto sum = 0.0f;
        if (below < 0)
            sum += side (0, 1, (double) -below * tableStep - fraction * tableStep);
        else if (below >= length)
            sum += side (length - 1, -1, (position - (double) (length - 1)) * tableStep);
        else
            sum += side (below, -1, fraction * tableStep) + side (below + 1, 1, (1.0 - fraction) * tableStep);
        output[n] = (float) (sum * scale);
    }
    return output;
}

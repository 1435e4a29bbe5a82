#pragma once

#include <cstddef>
#include <vector>

/* Band-limited reading of a signal at fractional positions spaced evenly:
   out[n] = in(first + n * step). A step above 1 reads faster than the input
   runs, and the kernel narrows so nothing folds back. Kaiser-windowed sinc,
   tabulated finely enough that the table adds no error worth counting.
   Positions outside the input read silence. */
class Resampler
{
public:
    Resampler();

    std::vector<float> read (const float* input, std::size_t inputLength, double first, double step, std::size_t count) const;

private:
    std::vector<float> kernel; // one side, zeroCrossings * phases + 1 points
};

#pragma once

// The frequencies each spectral kernel leaves to plain code: all of them in
// the portable kernels, the ones past the last whole vector step in the
// others. Internal linkage on purpose: the AVX2 file compiles its own copy
// for its instructions, and the linker must never hand that copy to the
// others.

#include <cstddef>
#include <cstring>

namespace spectralkernels::scalar
{
namespace
{
// The split imaginary parts wait here while the real parts move: above the
// middle frequency's real part, in the buffer's upper half.
inline float* scratchOf (float* data, std::size_t fftSize) noexcept { return data + fftSize + 1; }

// Upwards from k, each real part lands at or below where it is read from.
inline void splitFrom (std::size_t k, float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    auto* imaginary = scratchOf (data, fftSize);

    for (; k < half; ++k)
    {
        imaginary[k] = data[2 * k + 1];
        data[k] = data[2 * k];
    }

    data[half] = 0.0f;
    if (half > 1)
        std::memmove (data + half + 1, imaginary + 1, sizeof (float) * (half - 1));
}

inline void multiplyAccumulateFrom (std::size_t k, const float* input, const float* response, float* accumulator,
                                    std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;

    for (; k < half; ++k)
    {
        const auto ar = input[k], ai = input[half + k], br = response[k], bi = response[half + k];
        accumulator[k] += ar * br - ai * bi;
        accumulator[half + k] += ar * bi + ai * br;
    }

    accumulator[fftSize] += input[fftSize] * response[fftSize];
}

// The first step of interleaving: the imaginary parts out of the way.
inline void startInterleave (float* data, std::size_t fftSize) noexcept
{
    const auto half = fftSize / 2;
    if (half > 1)
        std::memcpy (scratchOf (data, fftSize) + 1, data + half + 1, sizeof (float) * (half - 1));
}

// Downwards from the frequency below `from` to `to`: each pair lands at or
// above the real part it is made from. Returns `to`.
inline std::size_t interleaveDown (std::size_t from, std::size_t to, float* data, std::size_t fftSize) noexcept
{
    const auto* imaginary = scratchOf (data, fftSize);
    for (auto k = from; k > to; --k)
    {
        data[2 * (k - 1)] = data[k - 1];
        data[2 * (k - 1) + 1] = imaginary[k - 1];
    }
    return to;
}

inline void finishInterleave (float* data, std::size_t fftSize) noexcept
{
    data[1] = 0.0f;
    data[fftSize + 1] = 0.0f;
}

inline void conjugateMirrorFrom (std::size_t k, float* spectrum, std::size_t size) noexcept
{
    for (; k < size; ++k)
    {
        spectrum[2 * k] = spectrum[2 * (size - k)];
        spectrum[2 * k + 1] = -spectrum[2 * (size - k) + 1];
    }
}
} // namespace
} // namespace spectralkernels::scalar

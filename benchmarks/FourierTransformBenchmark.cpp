// The engine's FFT (source/fft), which the framework's FFT class runs on,
// against FFTW with measured plans, the library zita-convolver uses. Sizes
// are those the engine transforms at blocks of 64, 512 and 1024: twice the
// block, or four times for blocks of 128 or less. Each iteration is one
// forward and one inverse real transform and the inverse's 1 / n scaling, as
// the engine does per channel and block.

#include "fft/FourierTransform.h"

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <vector>

namespace
{
void scale (float* samples, int size)
{
    const auto factor = 1.0f / (float) size;
    for (int i = 0; i < size; ++i)
        samples[i] *= factor;
}

void engineFft (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    const FourierTransform forward (size, FourierTransform::Kind::realForward);
    const FourierTransform inverse (size, FourierTransform::Kind::realInverse);
    std::vector<float> data ((size_t) size + 2, 0.25f);

    for (auto _ : state)
    {
        forward.perform (data.data(), data.data());
        inverse.perform (data.data(), data.data());
        scale (data.data(), size);
        benchmark::ClobberMemory();
    }
}

void fftwMeasured (benchmark::State& state)
{
    const auto size = (int) state.range (0);
    auto* real = fftwf_alloc_real ((size_t) size);
    auto* spectrum = fftwf_alloc_complex ((size_t) size / 2 + 1);
    auto forward = fftwf_plan_dft_r2c_1d (size, real, spectrum, FFTW_MEASURE);
    auto inverse = fftwf_plan_dft_c2r_1d (size, spectrum, real, FFTW_MEASURE);
    std::fill (real, real + size, 0.25f);

    for (auto _ : state)
    {
        fftwf_execute (forward);
        fftwf_execute (inverse);
        scale (real, size);
        benchmark::ClobberMemory();
    }

    fftwf_destroy_plan (forward);
    fftwf_destroy_plan (inverse);
    fftwf_free (real);
    fftwf_free (spectrum);
}
}

BENCHMARK (engineFft)->Arg (256)->Arg (1024)->Arg (2048);
BENCHMARK (fftwMeasured)->Arg (256)->Arg (1024)->Arg (2048);

int main (int argc, char** argv)
{
    benchmark::AddCustomContext ("engine kernels", FourierTransform::instructionSet());
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

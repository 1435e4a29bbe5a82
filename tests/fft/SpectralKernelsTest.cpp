/*
 * Runs each available kernel set over random spectra of several sizes and compares the results
 * with plain index arithmetic or double precision sums. The parameterised fixture picks the set,
 * so one body of tests serves them all. A last test, outside the fixture, checks which set the
 * process chose for itself.
 */
#include "fft/SpectralKernels.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

// Every kernel set this processor runs is checked here directly, whatever
// the process would choose; the engine's output with each set forced is
// checked by the processor tests (cmake/Tests.cmake).

namespace
{
// Sizes whose halves leave every remainder the vector loops have (1, 2, 4
// and 8 frequencies and more), and the engine's own partitions.
constexpr std::size_t sizes[] { 2, 4, 8, 16, 32, 64, 256, 4096 };

// A fixed seed repeats the same values on every run, so a failure can be reproduced. Values stay
// within -1 and 1, which keeps the sums small enough for an absolute tolerance.
std::vector<float> randomFloats (std::size_t count, unsigned int seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (count);
    for (auto& value : values)
        value = distribution (generator);
    return values;
}

class SpectralKernelsTest : public testing::TestWithParam<InstructionSet>
{
protected:
    const SpectralKernels& kernels = SpectralKernels::forInstructionSet (GetParam());
};

std::string nameOf (const testing::TestParamInfo<InstructionSet>& info) { return InstructionSets::name (info.param); }
}

TEST_P (SpectralKernelsTest, AreTheSetAskedFor)
{
    // Were another set handed back, the other tests would pass or fail under the wrong name.
    EXPECT_EQ (kernels.instructionSet, GetParam());
}

// Moving between the layouts moves values and changes none.
TEST_P (SpectralKernelsTest, SplitAndInterleaveMoveEveryFrequency)
{
    for (const auto n : sizes)
    {
        SCOPED_TRACE (testing::Message() << "fftSize " << n);
        const auto half = n / 2;
        // With n = 8, frequencies 0 to 4 lie in floats 0 to 9 as pairs. Split puts real parts 0 to
        // 3 in floats 0 to 3, their imaginary parts in floats 4 to 7, and leaves the middle real
        // part in float 8.
        const auto interleaved = randomFloats (2 * n, (unsigned int) n);

        auto data = interleaved;
        kernels.split (data.data(), n);
        for (std::size_t k = 0; k < half; ++k)
        {
            ASSERT_EQ (data[k], interleaved[2 * k]) << "real part " << k;
            ASSERT_EQ (data[half + k], k == 0 ? 0.0f : interleaved[2 * k + 1]) << "imaginary part " << k;
        }
        ASSERT_EQ (data[n], interleaved[n]) << "the middle frequency";

        // The round trip restores all but the imaginary parts of the first and middle frequencies.
        // Those come back as zero, although the random input had other values there.
        kernels.interleave (data.data(), n);
        for (std::size_t k = 0; k <= half; ++k)
        {
            ASSERT_EQ (data[2 * k], interleaved[2 * k]) << "real part " << k;
            ASSERT_EQ (data[2 * k + 1], k == 0 || k == half ? 0.0f : interleaved[2 * k + 1]) << "imaginary part " << k;
        }
    }
}

TEST_P (SpectralKernelsTest, MirrorIsTheConjugateOfThePositiveFrequencies)
{
    for (const auto n : sizes)
    {
        SCOPED_TRACE (testing::Message() << "size " << n);
        const auto original = randomFloats (2 * n, (unsigned int) n + 1);
        auto spectrum = original;

        kernels.conjugateMirror (spectrum.data(), n);

        for (std::size_t k = 0; k < n / 2; ++k)
            ASSERT_EQ (spectrum[2 * k], original[2 * k]) << "positive frequency " << k << " changed";
        // With n = 8, frequency 5 is the conjugate of frequency 3. The middle one, 4, is its own
        // mirror, so its real part stays and its imaginary part changes sign.
        for (auto k = n / 2; k < n; ++k)
        {
            ASSERT_EQ (spectrum[2 * k], original[2 * (n - k)]) << "frequency " << k;
            ASSERT_EQ (spectrum[2 * k + 1], -original[2 * (n - k) + 1]) << "frequency " << k;
        }
    }
}

// The accumulated products against the same sums in double precision.
TEST_P (SpectralKernelsTest, MultiplyAccumulateIsTheComplexProductSum)
{
    for (const auto n : sizes)
    {
        SCOPED_TRACE (testing::Message() << "fftSize " << n);
        const auto half = n / 2;
        const auto input = randomFloats (2 * n, (unsigned int) n + 2);
        const auto response = randomFloats (2 * n, (unsigned int) n + 3);
        auto accumulator = randomFloats (2 * n, (unsigned int) n + 4);
        const auto before = accumulator;

        // Starting from random contents and adding three times tells accumulating from
        // overwriting: 0.5 with a product of 0.1 must end near 0.8.
        for (int repeat = 0; repeat < 3; ++repeat)
            kernels.multiplyAccumulate (input.data(), response.data(), accumulator.data(), n);

        for (std::size_t k = 0; k < half; ++k)
        {
            const std::complex<double> a (input[k], input[half + k]), b (response[k], response[half + k]);
            const auto expected = std::complex<double> (before[k], before[half + k]) + 3.0 * a * b;
            ASSERT_NEAR (accumulator[k], expected.real(), 1.0e-5) << "frequency " << k;
            ASSERT_NEAR (accumulator[half + k], expected.imag(), 1.0e-5) << "frequency " << k;
        }
        // The middle frequency has only a real part in the split layout, so it is a plain product
        // in float n, outside the complex loop.
        ASSERT_NEAR (accumulator[n], before[n] + 3.0 * input[n] * response[n], 1.0e-5) << "the middle frequency";
        for (auto i = n + 1; i < 2 * n; ++i)
            ASSERT_EQ (accumulator[i], before[i]) << "float " << i << " beyond the spectrum changed";
    }
}

// Sets this processor cannot run are not instantiated, as their instructions would stop the test
// program.
INSTANTIATE_TEST_SUITE_P (EveryAvailableSet, SpectralKernelsTest, testing::ValuesIn (InstructionSets::available()), nameOf);

// The environment may narrow the choice, never widen it.
TEST (InstructionSets, TheProcessUsesTheWidestAvailableOrTheOneAsked)
{
    const auto available = InstructionSets::available();
    ASSERT_FALSE (available.empty());
    EXPECT_EQ (available.front(), InstructionSet::portable);

    const auto* asked = std::getenv ("QUORVEL_SILLOW_INSTRUCTION_SET");
    // The last available set is taken as the widest. A name that matches no available set leaves
    // this default standing.
    auto expected = available.back();
    for (const auto set : available)
        if (asked != nullptr && std::string (asked) == InstructionSets::name (set))
            expected = set;

    EXPECT_EQ (InstructionSets::inUse(), expected) << "asked for " << (asked != nullptr ? asked : "nothing");
    EXPECT_EQ (SpectralKernels::inUse().instructionSet, expected);
}

#include "fft/FourierTransform.h"
#include "helpers/HeapCounters.h"

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

#include <complex>
#include <random>
#include <vector>

namespace
{
using Kind = FourierTransform::Kind;
using Exact = std::complex<double>;

std::vector<float> randomFloats (size_t count, unsigned int seed)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> distribution (-1.0f, 1.0f);
    std::vector<float> values (count);
    for (auto& value : values)
        value = distribution (generator);
    return values;
}

Exact rootOfUnity (double sign, long long jk, int n)
{
    return std::polar (1.0, sign * 2.0 * juce::MathConstants<double>::pi * (double) (jk % n) / n);
}

// The definition of each kind, in double precision, as the pairs of floats
// the transform writes (the real inverse's output as (value, 0) pairs).
std::vector<Exact> directTransform (const std::vector<float>& in, int n, Kind kind)
{
    std::vector<Exact> out;
    switch (kind)
    {
        case Kind::complexForward:
        case Kind::complexInverse:
        {
            const auto sign = kind == Kind::complexForward ? -1.0 : 1.0;
            for (int k = 0; k < n; ++k)
            {
                Exact sum;
                for (int j = 0; j < n; ++j)
                    sum += Exact (in[(size_t) (2 * j)], in[(size_t) (2 * j + 1)]) * rootOfUnity (sign, (long long) j * k, n);
                out.push_back (sum);
            }
            break;
        }
        case Kind::realForward:
            for (int k = 0; k <= n / 2; ++k)
            {
                Exact sum;
                for (int j = 0; j < n; ++j)
                    sum += (double) in[(size_t) j] * rootOfUnity (-1.0, (long long) j * k, n);
                out.push_back (sum);
            }
            break;
        case Kind::realInverse:
            for (int j = 0; j < n; ++j)
            {
                double sum = 0.0;
                for (int k = 0; k < n; ++k)
                {
                    // The negative frequencies mirror the positive ones; the
                    // imaginary parts at 0 and n/2 do not count.
                    const auto bin = k <= n / 2 ? k : n - k;
                    auto value = Exact (in[(size_t) (2 * bin)], bin == 0 || 2 * bin == n ? 0.0 : in[(size_t) (2 * bin + 1)]);
                    if (k > n / 2)
                        value = std::conj (value);
                    sum += (value * rootOfUnity (1.0, (long long) j * k, n)).real();
                }
                out.emplace_back (sum, 0.0);
            }
            break;
    }
    return out;
}

// Largest error over the largest exact value.
double relativeError (const std::vector<Exact>& exact, const float* result, Kind kind)
{
    double error = 0.0, largest = 0.0;
    for (size_t i = 0; i < exact.size(); ++i)
    {
        const auto value = kind == Kind::realInverse ? Exact (result[i], 0.0)
                                                     : Exact (result[2 * i], result[2 * i + 1]);
        error = std::max (error, std::abs (value - exact[i]));
        largest = std::max (largest, std::abs (exact[i]));
    }
    return error / largest;
}

const char* nameOf (Kind kind)
{
    switch (kind)
    {
        case Kind::complexForward: return "complex forward";
        case Kind::complexInverse: return "complex inverse";
        case Kind::realForward: return "real forward";
        case Kind::realInverse: return "real inverse";
    }
    return "";
}
} // namespace

// Every kind, at every size the engine can ask for and the degenerate ones,
// in place and between two arrays, against the transform's definition.
TEST (FourierTransform, MatchesTheDefinitionAtEverySize)
{
    for (auto kind : { Kind::complexForward, Kind::complexInverse, Kind::realForward, Kind::realInverse })
    {
        for (int order = 0; order <= 12; ++order)
        {
            const auto n = 1 << order;
            const FourierTransform transform (n, kind);
            // Room for n complex numbers, and for n + 2 floats in place.
            const auto input = randomFloats ((size_t) (2 * n + 2), (unsigned int) (order * 4 + (int) kind));
            const auto exact = directTransform (input, n, kind);

            for (const auto inPlace : { false, true })
            {
                SCOPED_TRACE (testing::Message() << nameOf (kind) << ", n = " << n << (inPlace ? ", in place" : ", two arrays"));
                auto buffer = input;
                std::vector<float> separate (input.size(), 12345.0f);
                auto* output = inPlace ? buffer.data() : separate.data();

                transform.perform (buffer.data(), output);

                EXPECT_LT (relativeError (exact, output, kind), 1.0e-6);
                if (! inPlace)
                {
                    EXPECT_EQ (buffer, input) << "the input was changed";
                }
            }
        }
    }
}

// The framework's FFT class, which the convolution engine uses, must run on
// this transform: if the build lost the back-end it would fall back to its
// portable one, whose rounding differs, and to a per-call allocation with
// the shared library back-end.
TEST (FourierTransform, IsTheFrameworksBackEndWithoutAllocating)
{
    for (const auto order : { 6, 10, 13 })
    {
        SCOPED_TRACE (testing::Message() << "n = " << (1 << order));
        const auto n = 1 << order;
        const juce::dsp::FFT framework (order);
        const FourierTransform forward (n, Kind::realForward), inverse (n, Kind::realInverse);

        auto viaFramework = randomFloats ((size_t) (2 * n), (unsigned int) order);
        auto direct = viaFramework;

        {
            ScopedAllocationCount count;
            framework.performRealOnlyForwardTransform (viaFramework.data(), true);
            forward.perform (direct.data(), direct.data());
            EXPECT_EQ (count.allocations(), 0u) << "forward";
        }
        for (int i = 0; i < n + 2; ++i)
            ASSERT_EQ (viaFramework[(size_t) i], direct[(size_t) i]) << "forward, float " << i;

        {
            ScopedAllocationCount count;
            framework.performRealOnlyInverseTransform (viaFramework.data());
            inverse.perform (direct.data(), direct.data());
            EXPECT_EQ (count.allocations(), 0u) << "inverse";
        }
        // The framework scales its inverse by 1 / n.
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (viaFramework[(size_t) i], direct[(size_t) i] * (1.0f / (float) n)) << "inverse, sample " << i;
    }
}

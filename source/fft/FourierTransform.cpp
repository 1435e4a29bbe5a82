/*
 * Runs a radix-2 FFT from tables built in the constructor, so a transform only reads the object
 * and writes to the caller's output. The work is done in place there: swap into bit-reversed
 * order, run the span 1 stage, then spans 2, 4 and so on up to half the length. Real data takes
 * the same path at half the length, with a split pass after the forward transform or a join pass
 * before the inverse. Butterflies and the vector part of those passes go through function pointers
 * chosen at construction, and the scalar loops finish the pairs a vector kernel leaves.
 */
#include "FourierTransform.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__x86_64__)
 #include <emmintrin.h>
 #define QS_FFT_SSE2 1
#else
 #define QS_FFT_SSE2 0
#endif

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
 #define QS_FFT_AVX2 1
#else
 #define QS_FFT_AVX2 0
#endif

namespace
{
// Clearing the lowest set bit leaves zero only for a power of two: 8 & 7 is 0, 6 & 5 is 4. The
// sole use is in an assert, which disappears under NDEBUG, hence maybe_unused.
[[maybe_unused]] bool isPowerOfTwo (int value) { return value > 0 && (value & (value - 1)) == 0; }

bool isForward (FourierTransform::Kind kind)
{
    return kind == FourierTransform::Kind::complexForward || kind == FourierTransform::Kind::realForward;
}

bool isReal (FourierTransform::Kind kind)
{
    return kind == FourierTransform::Kind::realForward || kind == FourierTransform::Kind::realInverse;
}

// Only the lowest numBits bits take part: with three bits 6 (110) becomes 3 (011). With numBits 0
// the result is 0.
unsigned int reverseBits (unsigned int value, int numBits)
{
    unsigned int reversed = 0;
    for (int bit = 0; bit < numBits; ++bit, value >>= 1)
        reversed = (reversed << 1) | (value & 1u);
    return reversed;
}

// Butterflies of span 1: the pairs (x[2g], x[2g + 1]) need no twiddle.
namespace portable
{
void firstStage (float* data, int numComplex) noexcept
{
    for (int index = 0; index < numComplex; index += 2)
    {
        auto* a = data + 2 * index;
        // All four values are read before the first store, because the results overwrite them.
        const float ar = a[0], ai = a[1], br = a[2], bi = a[3];
        a[0] = ar + br;
        a[1] = ai + bi;
        a[2] = ar - br;
        a[3] = ai - bi;
    }
}

// Butterflies of an even span.
void laterStage (float* data, int numComplex, int span, const float* twiddleReal, const float* twiddleImaginary) noexcept
{
    // Group and span count complex numbers while the pointers count floats, hence the factors of
    // two.
    for (int group = 0; group < numComplex; group += 2 * span)
    {
        auto* top = data + 2 * group;
        auto* bottom = top + 2 * span;

        for (int j = 0; j < 2 * span; j += 2)
        {
            const float br = bottom[j], bi = bottom[j + 1];
            // The tables hold (c, c) and (-s, s), so the sign is already in the data: pr = br c -
            // bi s and pi = bi c + br s, the complex product of b and c + is.
            const float pr = br * twiddleReal[j] + bi * twiddleImaginary[j];
            const float pi = bi * twiddleReal[j + 1] + br * twiddleImaginary[j + 1];
            const float ar = top[j], ai = top[j + 1];
            top[j] = ar + pr;
            top[j + 1] = ai + pi;
            bottom[j] = ar - pr;
            bottom[j + 1] = ai - pi;
        }
    }
}
} // namespace portable

#if QS_FFT_SSE2
namespace sse2
{
void firstStage (float* data, int numComplex) noexcept
{
    const auto signs = _mm_setr_ps (1.0f, 1.0f, -1.0f, -1.0f);
    for (int index = 0; index < numComplex; index += 2)
    {
        const auto pair = _mm_loadu_ps (data + 2 * index);
        // From (ar, ai, br, bi) this forms (ar, ai, ar, ai) + (br, bi, -br, -bi), which is a + b
        // in the low half and a - b in the high half.
        const auto sum = _mm_add_ps (_mm_movelh_ps (pair, pair), _mm_mul_ps (_mm_movehl_ps (pair, pair), signs));
        _mm_storeu_ps (data + 2 * index, sum);
    }
}

// Two neighbouring butterflies per step.
void laterStage (float* data, int numComplex, int span, const float* twiddleReal, const float* twiddleImaginary) noexcept
{
    for (int group = 0; group < numComplex; group += 2 * span)
    {
        auto* top = data + 2 * group;
        auto* bottom = top + 2 * span;

        // A step covers four floats, so the span must be even; with span 1 it would run past the
        // end of the group.
        for (int j = 0; j < 2 * span; j += 4)
        {
            const auto a = _mm_loadu_ps (top + j);
            const auto b = _mm_loadu_ps (bottom + j);
            // Turns each (br, bi) into (bi, br), so that one multiplication by (-s, s) gives both
            // cross terms.
            const auto swapped = _mm_shuffle_ps (b, b, _MM_SHUFFLE (2, 3, 0, 1));
            const auto product = _mm_add_ps (_mm_mul_ps (b, _mm_loadu_ps (twiddleReal + j)),
                                             _mm_mul_ps (swapped, _mm_loadu_ps (twiddleImaginary + j)));
            _mm_storeu_ps (top + j, _mm_add_ps (a, product));
            _mm_storeu_ps (bottom + j, _mm_sub_ps (a, product));
        }
    }
}
} // namespace sse2
#endif
} // namespace

namespace
{
// The scalar loops of splitRealSpectrum and joinRealSpectrum do every
// frequency pair from the first.
int noneDone (float*, int, const float*) noexcept { return 1; }
// The overload for joinRealFrom; the type of the pointer in Stages selects between the two.
// Frequency 0 is handled before the loops, so 1 means that no pair has been done.
int noneDone (const float*, float*, int, const float*) noexcept { return 1; }
}

#if QS_FFT_AVX2
// FourierTransformAvx2.cpp, the only file compiled for those instructions.
namespace fouriertransform::avx2
{
void laterStage (float* data, int numComplex, int span, const float* twiddleReal, const float* twiddleImaginary) noexcept;
int splitRealFrom (float* data, int m, const float* twiddles) noexcept;
int joinRealFrom (const float* input, float* output, int m, const float* twiddles) noexcept;
}
#endif

FourierTransform::Stages FourierTransform::stagesFor (InstructionSet set) noexcept
{
    // A set that is not compiled in has no return under its label and falls through to the next
    // narrower one, ending at the portable kernels. Whether the processor can run the set is not
    // checked here.
    switch (set)
    {
        case InstructionSet::avx2:
#if QS_FFT_AVX2
            // A span of two fills half a wide register: the narrow kernel does it.
            return { sse2::firstStage, sse2::laterStage, fouriertransform::avx2::laterStage,
                     fouriertransform::avx2::splitRealFrom, fouriertransform::avx2::joinRealFrom };
#endif
        case InstructionSet::sse2:
#if QS_FFT_SSE2
            return { sse2::firstStage, sse2::laterStage, sse2::laterStage, noneDone, noneDone };
#endif
        case InstructionSet::portable:
            break;
    }
    return { portable::firstStage, portable::laterStage, portable::laterStage, noneDone, noneDone };
}

FourierTransform::FourierTransform (int sizeToUse, Kind kindToUse)
    : FourierTransform (sizeToUse, kindToUse, InstructionSets::inUse())
{
}

// A real transform of size 1 would have half a complex point, so complexSize is held at 1 or more.
FourierTransform::FourierTransform (int sizeToUse, Kind kindToUse, InstructionSet instructionSetToUse)
    : size (sizeToUse),
      kind (kindToUse),
      stages (stagesFor (instructionSetToUse)),
      complexSize (isReal (kindToUse) ? std::max (1, sizeToUse / 2) : sizeToUse)
{
    assert (isPowerOfTwo (size));

    const auto sign = isForward (kind) ? -1.0 : 1.0;
    // Angles are worked out in double and each one directly from its index, so rounding to float
    // happens once per entry and errors do not build up along a table.
    const auto pi = std::acos (-1.0);

    // The base-2 logarithm of complexSize: 3 for 8 points, 0 for a single one.
    int numBits = 0;
    while ((1 << numBits) < complexSize)
        ++numBits;

    for (unsigned int index = 0; index < (unsigned int) complexSize; ++index)
    {
        const auto partner = reverseBits (index, numBits);
        // Each pair is recorded once, from its smaller index; recording it from both sides would
        // swap it back. For 8 points the list is (1, 4), (3, 6), while 0, 2, 5 and 7 stay in
        // place.
        if (index < partner)
        {
            reorderSwaps.push_back (index);
            reorderSwaps.push_back (partner);
        }
    }

    // Stage of span h: exp(sign * i pi j / h) for j < h, at complex offset h - 1.
    stageTwiddleReal.resize ((size_t) std::max (0, 2 * (complexSize - 1)));
    stageTwiddleImaginary.resize (stageTwiddleReal.size());
    for (int span = 2; span < complexSize; span *= 2)
    {
        for (int j = 0; j < span; ++j)
        {
            const auto angle = sign * pi * j / span;
            // For 8 points, span 2 fills complex entries 1 and 2 and span 4 fills 3 to 6. Entry 0
            // would be span 1's and stays zero.
            const auto at = (size_t) (2 * (span - 1 + j));
            stageTwiddleReal[at] = stageTwiddleReal[at + 1] = (float) std::cos (angle);
            stageTwiddleImaginary[at] = (float) -std::sin (angle);
            stageTwiddleImaginary[at + 1] = (float) std::sin (angle);
        }
    }

    if (isReal (kind))
    {
        // Pairs (k, m - k) with m = size / 2 need k only up to m / 2, which is size / 4. Entry 0
        // is kept so that k indexes the table directly.
        for (int k = 0; k <= size / 4; ++k)
        {
            const auto angle = sign * 2.0 * pi * k / size;
            realTwiddles.push_back ((float) std::cos (angle));
            realTwiddles.push_back ((float) std::sin (angle));
        }
    }
}

void FourierTransform::perform (const float* input, float* output) const noexcept
{
    switch (kind)
    {
        case Kind::complexForward:
        case Kind::complexInverse:
            if (input != output)
                std::memcpy (output, input, sizeof (float) * 2 * (size_t) size);
            transformComplexInPlace (output);
            return;

        case Kind::realForward:
            if (input != output)
                std::memcpy (output, input, sizeof (float) * (size_t) size);
            // With one sample there is no complex pair to transform: splitRealSpectrum would read
            // data[1], which holds no sample, and write up to data[3].
            if (size == 1)
            {
                output[1] = 0.0f;
                return;
            }
            // The reals, read as n / 2 complex numbers, transform at half the cost.
            transformComplexInPlace (output);
            splitRealSpectrum (output);
            return;

        case Kind::realInverse:
            // The only frequency is the sample itself. joinRealSpectrum would read input[2], past
            // the single complex number given.
            if (size == 1)
            {
                output[0] = input[0];
                return;
            }
            // No copy is needed first, since the join reads from input and writes its n floats to
            // output, also when both are the same array.
            joinRealSpectrum (input, output);
            transformComplexInPlace (output);
            return;
    }
}

void FourierTransform::transformComplexInPlace (float* data) const noexcept
{
    // Starting from bit-reversed order lets the butterflies overwrite their own inputs and still
    // leave the result in natural order.
    for (size_t swap = 0; swap < reorderSwaps.size(); swap += 2)
    {
        // Each complex number moves as one 8-byte word.
        auto* a = data + 2 * reorderSwaps[swap];
        auto* b = data + 2 * reorderSwaps[swap + 1];
        std::uint64_t wordA, wordB;
        std::memcpy (&wordA, a, sizeof wordA);
        std::memcpy (&wordB, b, sizeof wordB);
        std::memcpy (a, &wordB, sizeof wordB);
        std::memcpy (b, &wordA, sizeof wordA);
    }

    // A single point is its own transform, and the first stage would touch a second one.
    if (complexSize < 2)
        return;

    stages.first (data, complexSize);

    // The spans must rise: each stage joins neighbouring transforms of length span, finished by
    // the stage before, into one of length 2 * span.
    for (int span = 2; span < complexSize; span *= 2)
    {
        const auto offset = (size_t) (2 * (span - 1));
        (span == 2 ? stages.spanTwo : stages.wider) (data, complexSize, span, stageTwiddleReal.data() + offset,
                                                     stageTwiddleImaginary.data() + offset);
    }
}

// Z, the transform of the reals read as complex pairs, holds the even and odd
// samples' transforms E and O: E[k] = (Z[k] + conj Z[m-k]) / 2 and
// O[k] = (Z[k] - conj Z[m-k]) / 2i. Then X[k] = E[k] + W^k O[k] and
// X[m-k] = conj (E[k] - W^k O[k]).
void FourierTransform::splitRealSpectrum (float* data) const noexcept
{
    const auto m = complexSize;

    // Z[0] holds the sums of the even and odd samples as its real and imaginary parts, so their
    // sum is X[0] and their difference X[m]. For the reals 1, 2, 3, 4, Z[0] is 4 + 6i, giving X[0]
    // = 10 and X[2] = -2. X[m] goes into the two floats beyond the n samples.
    const auto z0r = data[0], z0i = data[1];
    data[0] = z0r + z0i;
    data[1] = 0.0f;
    data[2 * m] = z0r - z0i;
    data[2 * m + 1] = 0.0f;

    // With m = 16 the AVX2 kernel does pairs 1 to 4 and returns 5, leaving 5 to 7 to this loop;
    // noneDone leaves it all of them.
    for (int k = stages.splitRealFrom (data, m, realTwiddles.data()); k < m / 2; ++k)
    {
        auto* zk = data + 2 * k;
        auto* zmk = data + 2 * (m - k);

        const auto er = 0.5f * (zk[0] + zmk[0]);
        const auto ei = 0.5f * (zk[1] - zmk[1]);
        // Dividing a + ib by 2i gives b / 2 - ia / 2, so the real part of O comes from the
        // imaginary parts of Z and the other way round.
        const auto our = 0.5f * (zk[1] + zmk[1]);
        const auto oi = -0.5f * (zk[0] - zmk[0]);

        const auto wr = realTwiddles[(size_t) (2 * k)], wi = realTwiddles[(size_t) (2 * k + 1)];
        const auto tr = wr * our - wi * oi;
        const auto ti = wr * oi + wi * our;

        zk[0] = er + tr;
        zk[1] = ei + ti;
        zmk[0] = er - tr;
        // The conjugate of E - W^k O has the imaginary part -(ei - ti).
        zmk[1] = ti - ei;
    }

    // The middle frequency pairs with itself: X[m/2] = conj Z[m/2].
    if (m >= 2)
        data[m + 1] = -data[m + 1];
}

// The inverse of splitRealSpectrum, scaled by 2 so that the half-size inverse
// transform yields the unscaled full-size one: 2 Z[k] = A + iB with
// A = X[k] + conj X[m-k] and B = W^-k (X[k] - conj X[m-k]).
void FourierTransform::joinRealSpectrum (const float* input, float* output) const noexcept
{
    const auto m = complexSize;

    // Both are read before output[0] is written, as the arrays may be the same. The imaginary
    // parts of these two frequencies are not read. X[0] = 10 and X[2] = -2 give 8 + 12i, twice the
    // Z[0] they came from.
    const auto x0r = input[0], xmr = input[2 * m];
    output[0] = x0r + xmr;
    output[1] = x0r - xmr;

    for (int k = stages.joinRealFrom (input, output, m, realTwiddles.data()); k < m / 2; ++k)
    {
        const auto* xk = input + 2 * k;
        const auto* xmk = input + 2 * (m - k);

        const auto ar = xk[0] + xmk[0];
        const auto ai = xk[1] - xmk[1];
        const auto dr = xk[0] - xmk[0];
        const auto di = xk[1] + xmk[1];

        // The table of a realInverse object was built with the positive sign, so its entries
        // already are W^-k and are used without conjugating.
        const auto wr = realTwiddles[(size_t) (2 * k)], wi = realTwiddles[(size_t) (2 * k + 1)];
        const auto br = wr * dr - wi * di;
        const auto bi = wr * di + wi * dr;

        auto* zk = output + 2 * k;
        auto* zmk = output + 2 * (m - k);
        // Multiplying B by i gives -bi + i br, so these are A + iB and the conjugate of A - iB.
        zk[0] = ar - bi;
        zk[1] = ai + br;
        zmk[0] = ar + bi;
        zmk[1] = br - ai;
    }

    // The middle frequency is its own partner, so 2 Z[m/2] is twice the conjugate of X[m/2]. With
    // m = 1 there is no middle, and output[1] belongs to Z[0].
    if (m >= 2)
    {
        output[m] = 2.0f * input[m];
        output[m + 1] = -2.0f * input[m + 1];
    }
}

// Names the process-wide choice, which can differ from the set passed to an object's
// three-argument constructor.
const char* FourierTransform::instructionSet() noexcept
{
    return InstructionSets::name (InstructionSets::inUse());
}

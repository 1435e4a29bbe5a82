#pragma once

#include <vector>

/* The vector instructions the engine's kernels are written for. Every
   kernel exists for each set this build compiled; which one runs is chosen
   once, when first asked, from what the processor has, so one binary is
   fast on a recent processor and still runs on any x86-64.

   QUORVEL_SILLOW_INSTRUCTION_SET (portable, sse2 or avx2) in the
   environment narrows the choice to that set or below: the tests force
   every path this way, and a benchmark can compare them. It never widens
   it past what the processor has. */
enum class InstructionSet
{
    portable,  // plain C++, for any processor
    sse2,      // every x86-64 processor
    avx2       // AVX2 with FMA
};

namespace InstructionSets
{
    // The sets this build has kernels for and this processor can run,
    // narrowest first.
    std::vector<InstructionSet> available();

    // The set every kernel uses in this process: the widest available one,
    // or narrower where the environment asks.
    InstructionSet inUse() noexcept;

    const char* name (InstructionSet) noexcept;
}

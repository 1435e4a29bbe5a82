/*
 * Settles once which instruction set the process uses and gives each later caller the same answer.
 * Both that choice and the list of available sets walk one array from narrowest to widest, asking
 * the processor about each entry. The environment can only end the walk early, and changing it
 * after the first inUse() has no effect.
 */
#include "fft/InstructionSet.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool processorHas (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::portable:
            return true;
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
        case InstructionSet::sse2:
            return true;
        // The compiler's check includes the operating system's support for
        // the wide registers, not only the processor's flags.
        case InstructionSet::avx2:
            return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#else
        case InstructionSet::sse2:
        case InstructionSet::avx2:
            return false;
#endif
    }
    return false;
}

constexpr InstructionSet narrowestFirst[] { InstructionSet::portable, InstructionSet::sse2, InstructionSet::avx2 };

// Allocates nothing: the first kernel call may come from an audio thread.
InstructionSet chooseOnce() noexcept
{
    const auto* asked = std::getenv ("QUORVEL_SILLOW_INSTRUCTION_SET");
    auto chosen = InstructionSet::portable;

    // The last set that passed is kept, so asking for avx2 on a processor without it ends at sse2.
    // An unknown name matches nothing and leaves the widest set chosen.
    for (const auto set : narrowestFirst)
    {
        if (! processorHas (set))
            break;

        chosen = set;

        if (asked != nullptr && std::strcmp (asked, InstructionSets::name (set)) == 0)
            break;
    }

    return chosen;
}
}

std::vector<InstructionSet> InstructionSets::available()
{
    std::vector<InstructionSet> sets;
    for (const auto set : narrowestFirst)
        if (processorHas (set))
            sets.push_back (set);
    return sets;
}

InstructionSet InstructionSets::inUse() noexcept
{
    // The language runs this initialiser once even if several threads arrive together.
    static const auto chosen = chooseOnce();
    return chosen;
}

const char* InstructionSets::name (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::portable: return "portable";
        case InstructionSet::sse2: return "sse2";
        case InstructionSet::avx2: return "avx2";
    }
    return "";
}

// Prints the instruction set the program's kernels run in this environment
// (the processor's widest, or the one QUORVEL_SILLOW_INSTRUCTION_SET
// narrows it to), so the benchmarks can head their tables with it.

#include "fft/InstructionSet.h"

#include <cstdio>

int main()
{
    std::printf ("%s\n", InstructionSets::name (InstructionSets::inUse()));
    return 0;
}

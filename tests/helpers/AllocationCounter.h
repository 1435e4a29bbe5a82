#pragma once

#include <cstddef>

// Counts heap allocations made by the current thread while a
// ScopedAllocationCount is alive. AllocationCounter.cpp interposes the C
// allocator (which operator new, juce::HeapBlock and the rest all reach), so
// link it only into executables that want the count.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t allocations() const;

private:
    std::size_t startCount;
};

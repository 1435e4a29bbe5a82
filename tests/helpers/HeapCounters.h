#pragma once

#include <cstddef>
#include <cstdint>

// What the C heap does while tests run. HeapCounters.cpp interposes the C
// allocator (which operator new, juce::HeapBlock and the rest all reach), or
// uses the sanitizers' hooks in sanitizer builds, so link it only into
// executables that want the counts.

// Counts heap allocations made by the current thread while alive.
class ScopedAllocationCount
{
public:
    ScopedAllocationCount();
    ~ScopedAllocationCount();

    std::size_t allocations() const;

private:
    std::size_t startCount;
};

// Bytes the whole process holds on the C heap right now, over all threads.
// Exact: allocator caches of freed blocks do not count, unlike in mallinfo.
std::int64_t liveHeapBytes();

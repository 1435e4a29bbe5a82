#pragma once

#include <cstdint>

// Bytes the whole process holds on the C heap right now, over all threads.
// LiveHeapBytes.cpp interposes the C allocator to keep the count, so it is
// exact: allocator caches of freed blocks do not count, unlike in mallinfo.
std::int64_t liveHeapBytes();

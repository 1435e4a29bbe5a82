#include "helpers/AllocationCounter.h"

#include <cstdlib>

extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}

namespace
{
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;

inline void count() noexcept
{
    if (countingDepth > 0)
        ++allocationCount;
}
}

ScopedAllocationCount::ScopedAllocationCount() : startCount (allocationCount) { ++countingDepth; }
ScopedAllocationCount::~ScopedAllocationCount() { --countingDepth; }
std::size_t ScopedAllocationCount::allocations() const { return allocationCount - startCount; }

// glibc lets a program interpose these; free stays glibc's own.
extern "C"
{
void* malloc (std::size_t size) { count(); return __libc_malloc (size); }
void* calloc (std::size_t n, std::size_t size) { count(); return __libc_calloc (n, size); }
void* realloc (void* p, std::size_t size) { count(); return __libc_realloc (p, size); }
void* memalign (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { count(); return __libc_memalign (alignment, size); }
int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    count();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}

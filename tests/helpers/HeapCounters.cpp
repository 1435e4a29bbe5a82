/*
 * Tracks two figures for the C heap: allocations per thread while a ScopedAllocationCount is
 * alive, and bytes held by the whole process. Sanitizer hooks or replacement allocation functions
 * feed both through allocated() and released(). The bytes are updated whether or not a scope
 * exists, since a block may be freed long after the scope in which it was made.
 */
#include "helpers/HeapCounters.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 1
 // Exported by the sanitizer runtimes; GCC ships no header declaring them.
 extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
 extern "C" std::size_t __sanitizer_get_allocated_size (const volatile void*);
#else
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 0
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void __libc_free (void*);
}
#endif

namespace
{
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;
// Shared and atomic, because a block can be freed by another thread than the one that allocated
// it.
std::atomic<std::int64_t> liveBytes { 0 };

inline void allocated (std::size_t bytes) noexcept
{
    if (countingDepth > 0)
        ++allocationCount;
    liveBytes += (std::int64_t) bytes;
}

inline void released (std::size_t bytes) noexcept
{
    liveBytes -= (std::int64_t) bytes;
}
}

ScopedAllocationCount::ScopedAllocationCount() : startCount (allocationCount) { ++countingDepth; }
ScopedAllocationCount::~ScopedAllocationCount() { --countingDepth; }
std::size_t ScopedAllocationCount::allocations() const { return allocationCount - startCount; }

std::int64_t liveHeapBytes() { return liveBytes.load(); }

#if QS_COUNT_THROUGH_SANITIZER_HOOKS
// The sanitizers own the allocator; they report every block to these hooks.
namespace
{
void onMalloc (const volatile void*, std::size_t size) { allocated (size); }
// The hook receives only the address, so the size to subtract has to be looked up.
void onFree (const volatile void* p) { released (__sanitizer_get_allocated_size (p)); }
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
}
#else
namespace
{
// Charges the usable size, not the requested one, because free knows only the pointer and must
// subtract the same figure. If a request for 20 bytes yields 24 usable ones, 24 are added here and
// 24 taken off in uncounted(). A failed allocation changes neither figure.
inline void* counted (void* p) noexcept
{
    if (p != nullptr)
        allocated (malloc_usable_size (p));
    return p;
}

inline void uncounted (void* p) noexcept
{
    if (p != nullptr)
        released (malloc_usable_size (p));
}
}

// glibc lets a program interpose these; every way in and out is covered so
// the live count balances.
extern "C"
{
void* malloc (std::size_t size) { return counted (__libc_malloc (size)); }
void* calloc (std::size_t n, std::size_t size) { return counted (__libc_calloc (n, size)); }
void* memalign (std::size_t alignment, std::size_t size) { return counted (__libc_memalign (alignment, size)); }
void* aligned_alloc (std::size_t alignment, std::size_t size) { return counted (__libc_memalign (alignment, size)); }

void* realloc (void* p, std::size_t size)
{
    // This has to come before the call below, which may release the block; its size could not be
    // read afterwards.
    uncounted (p);
    auto* result = __libc_realloc (p, size);
    // A failed realloc keeps the old block.
    return counted (result != nullptr || size == 0 ? result : p);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    *result = counted (__libc_memalign (alignment, size));
    return *result != nullptr ? 0 : 12; // ENOMEM
}

void free (void* p)
{
    // As in realloc, the size is read while the block still exists.
    uncounted (p);
    __libc_free (p);
}
}
#endif

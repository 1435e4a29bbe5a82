/*
 * Keeps a per-thread tally of heap allocations, fed either by a sanitizer hook or by replacements
 * for the C allocation functions that forward to glibc. Both routes go through count(), which adds
 * to the tally only while the thread has a ScopedAllocationCount alive. A scope remembers the
 * tally at its start and reports the difference.
 */
#include "helpers/AllocationCounter.h"

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 1
 // Exported by the sanitizer runtimes; GCC ships no header declaring them.
 extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                           void (*) (const volatile void*));
 extern "C" std::size_t __sanitizer_get_allocated_size (const volatile void*);
#else
 #define QS_COUNT_THROUGH_SANITIZER_HOOKS 0
#endif

#if ! QS_COUNT_THROUGH_SANITIZER_HOOKS
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
}
#endif

namespace
{
// A depth rather than a flag, so when an inner scope ends (2 to 1) the outer one goes on counting.
thread_local int countingDepth = 0;
thread_local std::size_t allocationCount = 0;

inline void count() noexcept
{
    if (countingDepth > 0)
        ++allocationCount;
}
}

// The tally is never reset, so nested scopes do not disturb each other: one that starts at 5
// reports 3 once the tally reaches 8.
ScopedAllocationCount::ScopedAllocationCount() : startCount (allocationCount) { ++countingDepth; }
ScopedAllocationCount::~ScopedAllocationCount() { --countingDepth; }
std::size_t ScopedAllocationCount::allocations() const { return allocationCount - startCount; }

#if QS_COUNT_THROUGH_SANITIZER_HOOKS
// The sanitizers own the allocator; they report every allocation to a hook.
namespace
{
void onMalloc (const volatile void*, std::size_t) { count(); }
void onFree (const volatile void*) {}
// The constant exists so that its initialiser installs the hooks during static initialisation.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onMalloc, onFree) != 0;
}
#else
// glibc lets a program interpose these; free stays glibc's own.
extern "C"
{
// The call is counted before glibc answers, so a failed request counts too.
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
#endif

#include "AllocationCounter.h"
#include "SanitizerBuild.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if VARLOMO_SANITIZED_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

namespace
{
// Plain thread_local integers of the executable: constant-initialised, so touching them from
// inside an allocation function never allocates.
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadDeallocations = 0;
std::atomic<std::size_t> totalAllocations{0};
std::atomic<std::size_t> totalDeallocations{0};

void noteAllocation() noexcept
{
    ++threadAllocations;
    totalAllocations.fetch_add (1, std::memory_order_relaxed);
}

void noteDeallocation (const volatile void* pointer) noexcept
{
    if (pointer == nullptr)
        return;

    ++threadDeallocations;
    totalDeallocations.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if VARLOMO_SANITIZED_ALLOCATOR
// The sanitizer's run-time defines malloc and operator new itself and calls these hooks for every
// block its allocator hands out or takes back (a realloc is one of each).
namespace
{
void mallocHook (const volatile void*, std::size_t) noexcept
{
    noteAllocation();
}

void freeHook (const volatile void* pointer) noexcept
{
    noteDeallocation (pointer);
}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace
#else
// The C library's own allocation functions, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* pointer);
}

// Replacements of the C allocation functions for the whole program; operator new (libstdc++'s,
// every form) allocates through malloc and aligned_alloc, and operator delete frees through free.
extern "C"
{
    void* malloc (std::size_t size)
    {
        noteAllocation();
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        noteAllocation();
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        noteDeallocation (pointer);
        noteAllocation();
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        noteAllocation();
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        noteAllocation();

        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    void free (void* pointer)
    {
        noteDeallocation (pointer);
        __libc_free (pointer);
    }
}
#endif

AllocationCounter::AllocationCounter (Scope s) noexcept
    : scope (s)
{
    restart();
}

std::size_t AllocationCounter::allocations() const noexcept
{
    return currentAllocations() - allocationsAtStart;
}

std::size_t AllocationCounter::deallocations() const noexcept
{
    return currentDeallocations() - deallocationsAtStart;
}

void AllocationCounter::restart() noexcept
{
    allocationsAtStart = currentAllocations();
    deallocationsAtStart = currentDeallocations();
}

std::size_t AllocationCounter::currentAllocations() const noexcept
{
    return scope == Scope::thisThread ? threadAllocations : totalAllocations.load();
}

std::size_t AllocationCounter::currentDeallocations() const noexcept
{
    return scope == Scope::thisThread ? threadDeallocations : totalDeallocations.load();
}

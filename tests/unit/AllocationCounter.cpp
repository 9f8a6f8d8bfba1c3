/*
 * Replaces the global operator new and delete so that each request adds to two running tallies,
 * one per thread and one for the whole program, before the C heap serves it. The tallies are never
 * reset. A counter object instead remembers their values at its start and reports the difference,
 * so several counters can overlap without disturbing each other.
 */
#include "AllocationCounter.h"
#include "SanitizerBuild.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
// Plain thread_local integers: constant-initialised, safe to touch from any operator new.
thread_local std::size_t threadAllocations = 0;
thread_local std::size_t threadDeallocations = 0;
std::atomic<std::size_t> totalAllocations{0};
std::atomic<std::size_t> totalDeallocations{0};

void noteAllocation() noexcept
{
    ++threadAllocations;
    // Relaxed order is enough because only the sum matters; no other data is published through
    // this counter.
    totalAllocations.fetch_add (1, std::memory_order_relaxed);
}

void noteDeallocation (void* p) noexcept
{
    // Deleting a null pointer is legal and gives nothing back, so it must not count.
    if (p == nullptr)
        return;
    ++threadDeallocations;
    totalDeallocations.fetch_add (1, std::memory_order_relaxed);
}

void* allocate (std::size_t size) noexcept
{
    noteAllocation();
    // malloc (0) may return null, which the callers would take for exhausted memory, so an empty
    // request asks for one byte.
    return std::malloc (size == 0 ? 1 : size);
}

void* allocateAligned (std::size_t size, std::align_val_t alignment) noexcept
{
    noteAllocation();
    auto align = static_cast<std::size_t> (alignment);
    // posix_memalign rejects alignments below the size of a pointer: with 8-byte pointers, a
    // request for 4 is raised to 8.
    if (align < sizeof (void*))
        align = sizeof (void*);
    void* p = nullptr;
    if (posix_memalign (&p, align, size == 0 ? 1 : size) != 0)
        return nullptr;
    return p;
}

void release (void* p) noexcept
{
    noteDeallocation (p);
    // free also accepts blocks from posix_memalign, so the aligned and plain forms of delete can
    // share this path.
    std::free (p);
}

// Throwing forms retry through the new-handler, as the standard library's operators do.
void* allocateOrThrow (std::size_t size)
{
    for (;;)
    {
        if (void* p = allocate (size))
            return p;
        // Fetched anew after each failure, since a handler may install another one or remove
        // itself.
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        handler();
    }
}

void* allocateAlignedOrThrow (std::size_t size, std::align_val_t alignment)
{
    for (;;)
    {
        if (void* p = allocateAligned (size, alignment))
            return p;
        auto handler = std::get_new_handler();
        if (handler == nullptr)
            throw std::bad_alloc();
        // A handler that returns asks for another attempt, which counts as a further allocation;
        // one that throws ends the loop.
        handler();
    }
}
} // namespace

AllocationCounter::AllocationCounter (Scope s) noexcept
    : scope (s)
{
    restart();
}

std::size_t AllocationCounter::allocations() const noexcept
{
    // With 40 at the start and 43 now, the result is 3. In thisThread scope, call this on the
    // thread that last ran restart(), as another thread's tally has no relation to the stored
    // start.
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

// The replaceable global allocation functions (not in sanitizer builds, whose run-time has its own).
#if !VARLOMO_SANITIZED_ALLOCATOR

void* operator new (std::size_t size)
{
    return allocateOrThrow (size);
}

void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size);
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // One attempt only: failure returns null without consulting the new-handler.
    return allocate (size);
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size);
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateAlignedOrThrow (size, alignment);
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocateAligned (size, alignment);
}

void operator delete (void* p) noexcept
{
    release (p);
}

void operator delete[] (void* p) noexcept
{
    release (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    // The size is not needed, because free finds the extent of the block itself.
    release (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}

void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
#endif

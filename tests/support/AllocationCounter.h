#pragma once

#include <cstddef>

/** Counts heap allocations, to prove that audio-thread code allocates nothing.

    The count is taken where every allocation ends up: the C allocation functions (malloc, calloc,
    realloc and the aligned forms), which operator new in every form calls too, as do the
    framework's heap blocks. The test program replaces those functions with thin forwards to the
    C library's own (AllocationCounter.cpp); in AddressSanitizer and ThreadSanitizer builds, whose
    run-time owns the allocator, it installs the run-time's allocation hooks instead, so that the
    counts are the same in every build (except that ThreadSanitizer runs no hook for the C
    functions aligned_alloc and posix_memalign; the aligned forms of operator new are seen).

    A counter sees the calls made since its construction, either on the constructing thread only
    (the default: other threads cannot disturb the count) or on all threads.

    @code
    AllocationCounter counter;
    model.process (buffer, buffer, 512);
    EXPECT_EQ (counter.allocations(), 0u);
    @endcode
*/
class AllocationCounter
{
public:
    enum class Scope
    {
        thisThread,
        allThreads
    };

    explicit AllocationCounter (Scope scope = Scope::thisThread) noexcept;

    /** Blocks obtained since construction: calls of malloc, calloc, realloc and the aligned
        allocation functions, and so of operator new in any form.
    */
    std::size_t allocations() const noexcept;

    /** Blocks given back since construction: calls of free (and so of operator delete) with a
        non-null pointer, and of realloc with one.
    */
    std::size_t deallocations() const noexcept;

    /** Starts counting again from now. */
    void restart() noexcept;

private:
    std::size_t currentAllocations() const noexcept;
    std::size_t currentDeallocations() const noexcept;

    Scope scope;
    std::size_t allocationsAtStart = 0;
    std::size_t deallocationsAtStart = 0;
};

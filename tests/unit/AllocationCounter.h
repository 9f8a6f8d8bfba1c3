#pragma once

#include "SanitizerBuild.h"

#include <cstddef>

/** Counts heap allocations through operator new and delete (every form: array, aligned,
    nothrow, sized), to prove that audio-thread code allocates nothing.

    The test binary replaces the global operators (AllocationCounter.cpp) once for all tests.
    A counter sees the calls made since its construction, either on the constructing thread only
    (the default: other threads cannot disturb the count) or on all threads. Direct calls to
    malloc are not seen.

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

    /** Calls of operator new (any form) since construction. */
    std::size_t allocations() const noexcept;

    /** Calls of operator delete (any form) with a non-null pointer since construction. */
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

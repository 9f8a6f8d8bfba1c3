#pragma once

#include "SanitizerBuild.h"

#include <cstddef>

/** Counts calls of malloc, calloc, realloc and the aligned C allocation functions made on the
    calling thread since construction.

    AllocationCounter sees operator new; the framework's own containers and heap blocks allocate
    through the C functions instead, so a test of audio-thread code watches both. The test binary
    replaces the C functions (MallocCounter.cpp) with thin forwards to the C library's own ones.
*/
class MallocCounter
{
public:
    MallocCounter() noexcept;

    /** Calls since construction, on this thread. */
    std::size_t allocations() const noexcept;

private:
    std::size_t start = 0;
};

/*
 * Each allocating C call made in the test binary adds one to a per-thread tally and goes on to the
 * C library's internal entry point. A counter object remembers the tally at its construction and
 * reports the difference, so counters can overlap on one thread without resetting anything.
 */
#include "MallocCounter.h"
#include "SanitizerBuild.h"

#include <cerrno>
#include <cstddef>

// The C library's own allocation functions, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc (std::size_t size);
    void* __libc_calloc (std::size_t count, std::size_t size);
    void* __libc_realloc (void* pointer, std::size_t size);
    void* __libc_memalign (std::size_t alignment, std::size_t size);
    void __libc_free (void* pointer);
}

namespace
{
// A constant-initialised thread_local of the executable: touching it never allocates.
thread_local std::size_t threadCalls = 0;
} // namespace

// Not in sanitizer builds, whose run-time has its own.
#if !VARLOMO_SANITIZED_ALLOCATOR
extern "C"
{
    void* malloc (std::size_t size)
    {
        ++threadCalls;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        ++threadCalls;
        return __libc_calloc (count, size);
    }

    void* realloc (void* pointer, std::size_t size)
    {
        ++threadCalls;
        return __libc_realloc (pointer, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        ++threadCalls;
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        ++threadCalls;
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        ++threadCalls;

        // The alignment must be a power of two no smaller than a pointer: 24 & 23 is 16, so 24 is
        // refused. Such a call is already counted, and *result stays untouched.
        if (alignment < sizeof (void*) || (alignment & (alignment - 1)) != 0)
            return EINVAL;

        auto* pointer = __libc_memalign (alignment, size);

        if (pointer == nullptr)
            return ENOMEM;

        *result = pointer;
        return 0;
    }

    // Releases are not counted; the forward returns memory to the same allocator that the
    // functions above take it from.
    void free (void* pointer)
    {
        __libc_free (pointer);
    }
}
#endif

MallocCounter::MallocCounter() noexcept
    : start (threadCalls)
{
}

std::size_t MallocCounter::allocations() const noexcept
{
    // Read this on the constructing thread, because start came from that thread's tally.
    return threadCalls - start;
}

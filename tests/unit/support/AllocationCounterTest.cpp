// The allocation counter that the audio-thread tests rely on: it must see every way of taking
// memory from the heap, in the normal build and in the sanitizer builds alike.

#include "tests/support/AllocationCounter.h"
#include "tests/support/SanitizerBuild.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace
{
// Called through volatile pointers, and the blocks passed through a volatile pointer, so that the
// compiler cannot drop a pair of allocation and release.
void* (*volatile mallocFunction) (std::size_t) = std::malloc;
void* (*volatile callocFunction) (std::size_t, std::size_t) = std::calloc;
void* (*volatile reallocFunction) (void*, std::size_t) = std::realloc;
void* (*volatile alignedAllocFunction) (std::size_t, std::size_t) = std::aligned_alloc;
int (*volatile posixMemalignFunction) (void**, std::size_t, std::size_t) = posix_memalign;
void (*volatile freeFunction) (void*) = std::free;
void* volatile block = nullptr;

struct alignas (64) OverAligned
{
    float values[16];
};

TEST (AllocationCounter, SeesEveryFormOfHeapAllocation)
{
    struct Case
    {
        const char* name;
        void (*allocateAndRelease)();
        bool seenUnderThreadSanitizer = true;
    };

    const Case cases[] = {
        {"operator new",
         []
         {
             block = new int (1);
             delete static_cast<int*> (block);
         }},
        {"operator new, nothrow",
         []
         {
             block = new (std::nothrow) int (1);
             delete static_cast<int*> (block);
         }},
        {"operator new[]",
         []
         {
             block = new int[3];
             delete[] static_cast<int*> (block);
         }},
        {"aligned operator new",
         []
         {
             block = new OverAligned();
             delete static_cast<OverAligned*> (block);
         }},
        {"make_unique",
         []
         {
             auto owner = std::make_unique<float> (1.0f);
             block = owner.get();
         }},
        {"malloc", [] { freeFunction (mallocFunction (24)); }},
        {"calloc", [] { freeFunction (callocFunction (3, 8)); }},
        {"realloc of null", [] { freeFunction (reallocFunction (nullptr, 24)); }},
        // ThreadSanitizer's interceptors of the two aligned C functions run no allocation hook.
        {"aligned_alloc", [] { freeFunction (alignedAllocFunction (64, 128)); }, false},
        {"posix_memalign",
         []
         {
             void* pointer = nullptr;
             if (posixMemalignFunction (&pointer, 64, 128) == 0)
                 freeFunction (pointer);
         },
         false},
    };

    for (const auto& c : cases)
    {
        if (VARLOMO_THREAD_SANITIZER && !c.seenUnderThreadSanitizer)
            continue;

        SCOPED_TRACE (c.name);
        AllocationCounter counter;
        c.allocateAndRelease();
        const auto allocations = counter.allocations(), deallocations = counter.deallocations();
        EXPECT_EQ (allocations, 1u);
        EXPECT_EQ (deallocations, 1u);
    }

    AllocationCounter nothing;
    freeFunction (nullptr);
    const auto allocations = nothing.allocations(), deallocations = nothing.deallocations();
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (deallocations, 0u);
}

TEST (AllocationCounter, CountsOtherThreadsOnlyWhenAskedTo)
{
    AllocationCounter thisThread;
    AllocationCounter allThreads (AllocationCounter::Scope::allThreads);

    // Starting the thread allocates a little on this one; the hundred blocks are the other's.
    std::thread other (
        []
        {
            for (int i = 0; i < 100; ++i)
                freeFunction (mallocFunction (32));
        });
    other.join();

    EXPECT_LT (thisThread.allocations(), 100u);
    EXPECT_GE (allThreads.allocations(), thisThread.allocations() + 100u);
    EXPECT_GE (allThreads.deallocations(), 100u);
}
} // namespace

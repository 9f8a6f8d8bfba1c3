#pragma once

/** VARLOMO_SANITIZED_ALLOCATOR is 1 in AddressSanitizer and ThreadSanitizer builds. Their run-time
    owns malloc and operator new: AllocationCounter counts through the run-time's hooks there, and
    measurements of the C library's heap (mallinfo2) mean nothing.

    VARLOMO_THREAD_SANITIZER is 1 in ThreadSanitizer builds alone.
*/
#if defined(__SANITIZE_THREAD__)
#define VARLOMO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VARLOMO_THREAD_SANITIZER 1
#endif
#endif

#ifndef VARLOMO_THREAD_SANITIZER
#define VARLOMO_THREAD_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__) || VARLOMO_THREAD_SANITIZER
#define VARLOMO_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VARLOMO_SANITIZED_ALLOCATOR 1
#endif
#endif

#ifndef VARLOMO_SANITIZED_ALLOCATOR
#define VARLOMO_SANITIZED_ALLOCATOR 0
#endif

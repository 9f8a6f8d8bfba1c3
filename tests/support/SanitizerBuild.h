#pragma once

/** VARLOMO_SANITIZED_ALLOCATOR is 1 in AddressSanitizer and ThreadSanitizer builds. Their run-time
    owns malloc and operator new: AllocationCounter counts through the run-time's hooks there, and
    measurements of the C library's heap (mallinfo2) mean nothing.
*/
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VARLOMO_SANITIZED_ALLOCATOR 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#undef VARLOMO_SANITIZED_ALLOCATOR
#define VARLOMO_SANITIZED_ALLOCATOR 1
#endif

#ifndef VARLOMO_SANITIZED_ALLOCATOR
#define VARLOMO_SANITIZED_ALLOCATOR 0
#endif

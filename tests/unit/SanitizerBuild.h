#pragma once

/** VARLOMO_SANITIZED_ALLOCATOR is 1 in AddressSanitizer and ThreadSanitizer builds. Their run-time
    owns malloc and operator new, so the test binary's counting replacements of both are left
    out there, and the tests that count allocations skip (the normal build runs them).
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

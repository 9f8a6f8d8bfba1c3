#pragma once

#include <cstdint>
#include <cstring>

// The vector helpers are always inlined, so that vectors stay in registers across them.
#define VTRAIN_INLINE inline __attribute__ ((always_inline))

namespace vtrain
{
/** Number of sequences that one worker advances together: every array of the batched network keeps
    this many lanes contiguous, one row per quantity. Fixed at 16 whatever the instruction set, so
    that the batch (and with it every result) does not depend on the build. */
constexpr int kLanes = 16;

/** Floats per hardware vector. A row of kLanes lanes is processed as kLanes / kWidth vectors; each
    lane sees the same operations in the same order at every width. */
#if defined(__AVX512F__)
constexpr int kWidth = 16;
#elif defined(__AVX__)
constexpr int kWidth = 8;
#else
constexpr int kWidth = 4;
#endif

// may_alias: the same storage is also read and written as plain floats.
typedef float Vec __attribute__ ((vector_size (kWidth * sizeof (float)), __may_alias__));
typedef int32_t IVec __attribute__ ((vector_size (kWidth * sizeof (int32_t)), __may_alias__));

/** Vectors are read from aligned storage only (see AlignedBuffer). */
VTRAIN_INLINE Vec load (const float* p) noexcept
{
    return *reinterpret_cast<const Vec*> (__builtin_assume_aligned (p, sizeof (Vec)));
}
VTRAIN_INLINE void store (float* p, Vec v) noexcept
{
    *reinterpret_cast<Vec*> (__builtin_assume_aligned (p, sizeof (Vec))) = v;
}
VTRAIN_INLINE Vec splat (float v) noexcept
{
    return Vec{} + v;
}
VTRAIN_INLINE Vec vmin (Vec a, Vec b) noexcept
{
    return a < b ? a : b;
}
VTRAIN_INLINE Vec vmax (Vec a, Vec b) noexcept
{
    return a > b ? a : b;
}

/** Sum of the kLanes lanes of a row, in lane order. */
VTRAIN_INLINE float laneSum (const float* row) noexcept
{
    float s = 0.0f;
    for (int i = 0; i < kLanes; ++i)
        s += row[i];
    return s;
}

/** e^x with a relative error of about 2e-7 for x in [-87, 88]; arguments outside are clamped. */
VTRAIN_INLINE Vec vexp (Vec x) noexcept
{
    x = vmin (vmax (x, splat (-87.0f)), splat (88.0f));
    const Vec magic = splat (12582912.0f); // 1.5 * 2^23: adding it rounds to the nearest integer
    const Vec n = (x * 1.44269504088896341f + magic) - magic;
    const Vec r = x - n * 0.693359375f + n * 2.12194440e-4f;
    Vec p = splat (1.9875691500e-4f);
    p = p * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const IVec e = (__builtin_convertvector(n, IVec) + 127) << 23;
    return p * (Vec) e; // a cast between vector types of one size keeps the bits
}

VTRAIN_INLINE Vec vsigmoid (Vec x) noexcept
{
    return 1.0f / (1.0f + vexp (-x));
}

/** tanh through e^(2x); the absolute error stays below 1e-7 over the whole range. */
VTRAIN_INLINE Vec vtanh (Vec x) noexcept
{
    return 1.0f - 2.0f / (vexp (x + x) + 1.0f);
}
} // namespace vtrain

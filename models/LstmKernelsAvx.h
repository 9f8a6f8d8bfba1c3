#pragma once

/*  The AVX2/FMA kernel: 8-float vectors, fused multiply-adds, the gate sums of three groups of
    units (five with AVX-512VL) kept in registers through one sweep over h.

    Included by exactly one translation unit per instruction-set level (LstmKernelsAvx2.cpp and
    LstmKernelsAvx512.cpp), each compiled with its own flags. Everything here lives in an
    anonymous namespace so that each unit keeps its own copy; the AVX-512VL unit gets the same
    code with 32 vector registers, which keeps the constants of the activations in registers.
*/

#include "LstmKernelBody.h"

#include <immintrin.h>

namespace
{
// exp (x) = 2^n exp (r), n = round (x / ln 2), |r| <= ln 2 / 2, with ln 2 in two parts so that
// n * ln2Hi is exact. Adding roundingShift (1.5 * 2^23) rounds a float below 2^22 in magnitude
// to an integer and leaves that integer in the low mantissa bits, where a shift by 23 moves
// it into the exponent field.
constexpr float log2e = 1.44269504088896341f;
constexpr float ln2Hi = 0.693359375f;
constexpr float ln2Lo = -2.12194440e-4f;
constexpr float roundingShift = 12582912.0f;
constexpr float roundingShiftBiased = roundingShift + 127.0f; // also adds the exponent bias

/** exp (-x) for 8 floats: a degree-5 minimax polynomial for exp (r), scaled by adding n to
    its exponent. x is clamped to [-88, 87], so the result is always a normal number; relative
    error below 3e-7. Working with -x directly saves the sigmoid a negation: with
    r' = x + n ln 2 = -r the polynomial is evaluated at r' with the odd coefficients negated.
*/
inline __m256 expNeg8 (__m256 x) noexcept
{
    x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-88.0f)), _mm256_set1_ps (87.0f));
    const __m256 t = _mm256_fmadd_ps (x, _mm256_set1_ps (-log2e), _mm256_set1_ps (roundingShift));
    const __m256 n = _mm256_sub_ps (t, _mm256_set1_ps (roundingShift));
    __m256 r = _mm256_fmadd_ps (n, _mm256_set1_ps (ln2Hi), x);
    r = _mm256_fmadd_ps (n, _mm256_set1_ps (ln2Lo), r);
    __m256 p = _mm256_set1_ps (-8.29765480e-3f);
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (4.19153832e-2f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (-1.66675746e-1f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (4.99988943e-1f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (-9.99999702e-1f));
    p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.00000012f));
    const __m256i exponent = _mm256_slli_epi32 (_mm256_castps_si256 (t), 23);
    return _mm256_castsi256_ps (_mm256_add_epi32 (_mm256_castps_si256 (p), exponent));
}

inline __m256 exp8 (__m256 x) noexcept
{
    return expNeg8 (_mm256_xor_ps (x, _mm256_set1_ps (-0.0f)));
}

inline __m256 sigmoid8 (__m256 x) noexcept
{
    const __m256 one = _mm256_set1_ps (1.0f);
    return _mm256_div_ps (one, _mm256_add_ps (one, expNeg8 (x)));
}

/** tanh for 8 floats: tanh |x| = -m / (2 + m) with m = expm1 (-2|x|), which keeps the
    relative precision near 0; expm1 (-2|x|) = 2^n (expm1 (r) + 1) - 1 with a polynomial for
    expm1 (r). |x| is clamped to 43, where tanh is 1 in float; relative error below 3e-7.
*/
inline __m256 tanh8 (__m256 x) noexcept
{
    const __m256 signMask = _mm256_set1_ps (-0.0f);
    const __m256 ax = _mm256_min_ps (_mm256_andnot_ps (signMask, x), _mm256_set1_ps (43.0f));
    const __m256 a = _mm256_mul_ps (ax, _mm256_set1_ps (-2.0f));
    const __m256 t = _mm256_fmadd_ps (a, _mm256_set1_ps (log2e), _mm256_set1_ps (roundingShiftBiased));
    const __m256 n = _mm256_sub_ps (t, _mm256_set1_ps (roundingShiftBiased));
    __m256 r = _mm256_fnmadd_ps (n, _mm256_set1_ps (ln2Hi), a);
    r = _mm256_fnmadd_ps (n, _mm256_set1_ps (ln2Lo), r);
    __m256 q = _mm256_set1_ps (1.38825225e-3f);
    q = _mm256_fmadd_ps (q, r, _mm256_set1_ps (8.36651400e-3f));
    q = _mm256_fmadd_ps (q, r, _mm256_set1_ps (4.16672006e-2f));
    q = _mm256_fmadd_ps (q, r, _mm256_set1_ps (1.66665435e-1f));
    q = _mm256_fmadd_ps (q, r, _mm256_set1_ps (4.99999970e-1f));
    const __m256 expm1r = _mm256_fmadd_ps (_mm256_mul_ps (r, r), q, r);
    const __m256 scale = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_castps_si256 (t), 23));
    const __m256 m = _mm256_fmadd_ps (scale, expm1r, _mm256_sub_ps (scale, _mm256_set1_ps (1.0f)));
    // m <= 0, so the quotient has a clear sign bit (but for x = 0, which gives -0).
    const __m256 magnitude = _mm256_div_ps (m, _mm256_sub_ps (_mm256_set1_ps (-2.0f), m));
    return _mm256_or_ps (magnitude, _mm256_and_ps (signMask, x));
}

struct Avx2Ops
{
    using V = __m256;

#if defined(__AVX512VL__)
    static constexpr int groupsPerPass = 5; // 20 sums in registers: one broadcast of h[j] per step
#else
    static constexpr int groupsPerPass = 3;
#endif

    static V load (const float* p) noexcept
    {
        return _mm256_loadu_ps (p);
    }
    static void store (float* p, V v) noexcept
    {
        _mm256_storeu_ps (p, v);
    }
    static V broadcast (float x) noexcept
    {
        return _mm256_set1_ps (x);
    }
    static V zero() noexcept
    {
        return _mm256_setzero_ps();
    }
    static V add (V a, V b) noexcept
    {
        return _mm256_add_ps (a, b);
    }
    static V mul (V a, V b) noexcept
    {
        return _mm256_mul_ps (a, b);
    }
    static V madd (V a, V b, V c) noexcept
    {
        return _mm256_fmadd_ps (a, b, c);
    }
    static V exp (V v) noexcept
    {
        return exp8 (v);
    }
    static V sigmoid (V v) noexcept
    {
        return sigmoid8 (v);
    }
    static V tanh (V v) noexcept
    {
        return tanh8 (v);
    }
    static float sum (V v) noexcept
    {
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
        return _mm_cvtss_f32 (s);
    }
};

const lstm::KernelTable avxKernelTable{
    &lstm::body::plain<Avx2Ops>,
    &lstm::body::conditioned<Avx2Ops>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::exp>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::sigmoid>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::tanh>,
};
} // namespace

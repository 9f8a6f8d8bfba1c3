/*  LSTM kernel for the x86-64 baseline (SSE2, no FMA). Built with the project's default flags. */

#include "LstmKernels.h"

#if defined(__SSE2__) || defined(_M_X64)

#include "LstmKernelBody.h"

#include <emmintrin.h>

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

inline __m128 madd (__m128 a, __m128 b, __m128 c) noexcept
{
    return _mm_add_ps (_mm_mul_ps (a, b), c);
}

/** exp for 4 floats: a degree-5 minimax polynomial for exp (r), scaled by adding n to its
    exponent. Inputs are clamped to [-87, 88], so the result is always a normal number;
    relative error below 3e-7.
*/
inline __m128 exp4 (__m128 x) noexcept
{
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-87.0f)), _mm_set1_ps (88.0f));
    const __m128 t = madd (x, _mm_set1_ps (log2e), _mm_set1_ps (roundingShift));
    const __m128 n = _mm_sub_ps (t, _mm_set1_ps (roundingShift));
    __m128 r = _mm_sub_ps (x, _mm_mul_ps (n, _mm_set1_ps (ln2Hi)));
    r = _mm_sub_ps (r, _mm_mul_ps (n, _mm_set1_ps (ln2Lo)));
    __m128 p = _mm_set1_ps (8.29765480e-3f);
    p = madd (p, r, _mm_set1_ps (4.19153832e-2f));
    p = madd (p, r, _mm_set1_ps (1.66675746e-1f));
    p = madd (p, r, _mm_set1_ps (4.99988943e-1f));
    p = madd (p, r, _mm_set1_ps (9.99999702e-1f));
    p = madd (p, r, _mm_set1_ps (1.00000012f));
    const __m128i exponent = _mm_slli_epi32 (_mm_castps_si128 (t), 23);
    return _mm_castsi128_ps (_mm_add_epi32 (_mm_castps_si128 (p), exponent));
}

inline __m128 sigmoid4 (__m128 x) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f);
    return _mm_div_ps (one, _mm_add_ps (one, exp4 (_mm_xor_ps (x, _mm_set1_ps (-0.0f)))));
}

/** tanh for 4 floats: tanh |x| = -m / (2 + m) with m = expm1 (-2|x|), which keeps the
    relative precision near 0; expm1 (-2|x|) = 2^n (expm1 (r) + 1) - 1 with a polynomial for
    expm1 (r). |x| is clamped to 43, where tanh is 1 in float; relative error below 3e-7.
*/
inline __m128 tanh4 (__m128 x) noexcept
{
    const __m128 signMask = _mm_set1_ps (-0.0f);
    const __m128 ax = _mm_min_ps (_mm_andnot_ps (signMask, x), _mm_set1_ps (43.0f));
    const __m128 a = _mm_mul_ps (ax, _mm_set1_ps (-2.0f));
    const __m128 t = madd (a, _mm_set1_ps (log2e), _mm_set1_ps (roundingShiftBiased));
    const __m128 n = _mm_sub_ps (t, _mm_set1_ps (roundingShiftBiased));
    __m128 r = _mm_sub_ps (a, _mm_mul_ps (n, _mm_set1_ps (ln2Hi)));
    r = _mm_sub_ps (r, _mm_mul_ps (n, _mm_set1_ps (ln2Lo)));
    __m128 q = _mm_set1_ps (1.38825225e-3f);
    q = madd (q, r, _mm_set1_ps (8.36651400e-3f));
    q = madd (q, r, _mm_set1_ps (4.16672006e-2f));
    q = madd (q, r, _mm_set1_ps (1.66665435e-1f));
    q = madd (q, r, _mm_set1_ps (4.99999970e-1f));
    const __m128 expm1r = madd (_mm_mul_ps (r, r), q, r);
    const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_castps_si128 (t), 23));
    const __m128 m = madd (scale, expm1r, _mm_sub_ps (scale, _mm_set1_ps (1.0f)));
    // m <= 0, so the quotient has a clear sign bit (but for x = 0, which gives -0).
    const __m128 magnitude = _mm_div_ps (m, _mm_sub_ps (_mm_set1_ps (-2.0f), m));
    return _mm_or_ps (magnitude, _mm_and_ps (signMask, x));
}

struct Sse2Ops
{
    struct V
    {
        __m128 lo, hi;
    };

    static constexpr int groupsPerPass = 1;

    static V load (const float* p) noexcept { return {_mm_loadu_ps (p), _mm_loadu_ps (p + 4)}; }
    static void store (float* p, V v) noexcept
    {
        _mm_storeu_ps (p, v.lo);
        _mm_storeu_ps (p + 4, v.hi);
    }
    static V broadcast (float x) noexcept
    {
        const __m128 v = _mm_set1_ps (x);
        return {v, v};
    }
    static V zero() noexcept { return {_mm_setzero_ps(), _mm_setzero_ps()}; }
    static V add (V a, V b) noexcept { return {_mm_add_ps (a.lo, b.lo), _mm_add_ps (a.hi, b.hi)}; }
    static V mul (V a, V b) noexcept { return {_mm_mul_ps (a.lo, b.lo), _mm_mul_ps (a.hi, b.hi)}; }
    static V madd (V a, V b, V c) noexcept
    {
        return {_mm_add_ps (_mm_mul_ps (a.lo, b.lo), c.lo), _mm_add_ps (_mm_mul_ps (a.hi, b.hi), c.hi)};
    }
    static V exp (V v) noexcept { return {exp4 (v.lo), exp4 (v.hi)}; }
    static V sigmoid (V v) noexcept { return {sigmoid4 (v.lo), sigmoid4 (v.hi)}; }
    static V tanh (V v) noexcept { return {tanh4 (v.lo), tanh4 (v.hi)}; }
    static float sum (V v) noexcept
    {
        __m128 s = _mm_add_ps (v.lo, v.hi);
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
        return _mm_cvtss_f32 (s);
    }
};

const lstm::KernelTable sse2Table{
    &lstm::body::plain<Sse2Ops>,
    &lstm::body::conditioned<Sse2Ops>,
    &lstm::body::plainChains<Sse2Ops>,
    &lstm::body::interpolate<Sse2Ops>,
    nullptr,
    nullptr,
    &lstm::body::apply<Sse2Ops, &Sse2Ops::exp>,
    &lstm::body::apply<Sse2Ops, &Sse2Ops::sigmoid>,
    &lstm::body::apply<Sse2Ops, &Sse2Ops::tanh>,
};
} // namespace

const lstm::KernelTable* lstm::sse2KernelTable() noexcept
{
    return &sse2Table;
}

#else

const lstm::KernelTable* lstm::sse2KernelTable() noexcept
{
    return nullptr;
}

#endif

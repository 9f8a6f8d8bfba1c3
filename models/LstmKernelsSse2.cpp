/*  LSTM kernel for the x86-64 baseline (SSE2, no FMA). Built with the project's default flags. */

#include "LstmKernels.h"

#if defined(__SSE2__) || defined(_M_X64)

    #include "LstmKernelBody.h"

    #include <emmintrin.h>

namespace
{
    /** exp for 4 floats: 2^n times a degree-7 polynomial on [-ln 2 / 2, ln 2 / 2] (the Cephes
        single-precision coefficients). Inputs are clamped to [-87, 88], so the result is always a
        normal number; relative error about 2e-7.
    */
    inline __m128 exp4 (__m128 x) noexcept
    {
        // Max comes first and returns its second operand for a NaN, so a NaN lane turns into -87.
        // The bounds keep n within -126 to 127, hence n + 127 within 1 to 254, the exponents of
        // normal floats.
        x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-87.0f)), _mm_set1_ps (88.0f));
        // Rounds to nearest under the default rounding mode, which is what keeps |r| within ln 2 /
        // 2. For x = 1, 1.4427 gives n = 1.
        const __m128i n = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)));
        const __m128 fn = _mm_cvtepi32_ps (n);
        // ln 2 in two parts; fn * 0.693359375 is exact.
        __m128 r = _mm_sub_ps (x, _mm_mul_ps (fn, _mm_set1_ps (0.693359375f)));
        // The low part is negative, so this adds a little back: for x = 1, r goes from 0.306641 to
        // 0.306853.
        r = _mm_sub_ps (r, _mm_mul_ps (fn, _mm_set1_ps (-2.12194440e-4f)));
        __m128 p = _mm_set1_ps (1.9875691500e-4f);
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.3981999507e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (8.3334519073e-3f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (4.1665795894e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (1.6666665459e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, r), _mm_set1_ps (5.0000001201e-1f));
        // p covers only the terms from r^2 upwards; r and then 1 are added last, so the small
        // terms are summed before they meet the large one.
        const __m128 y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (p, _mm_mul_ps (r, r)), r), _mm_set1_ps (1.0f));
        // Builds 2^n directly in the exponent field: n = 1 gives 128 << 23, the bits of 2.0f, and
        // 2 * exp (0.306853) = 2.71828.
        const __m128 scale = _mm_castsi128_ps (_mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23));
        return _mm_mul_ps (y, scale);
    }

    inline __m128 sigmoid4 (__m128 x) noexcept
    {
        const __m128 one = _mm_set1_ps (1.0f);
        // The clamp in exp4 keeps the divisor finite for very negative x; x = 0 gives exactly 0.5.
        return _mm_div_ps (one, _mm_add_ps (one, exp4 (_mm_sub_ps (_mm_setzero_ps(), x))));
    }

    /** tanh for 4 floats: an odd polynomial below |x| = 0.625 (Cephes coefficients), otherwise
        (1 - e) / (1 + e) with e = exp (-2|x|); the sign is restored at the end.
    */
    inline __m128 tanh4 (__m128 x) noexcept
    {
        const __m128 signMask = _mm_set1_ps (-0.0f);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 ax = _mm_andnot_ps (signMask, x);
        const __m128 e = exp4 (_mm_mul_ps (ax, _mm_set1_ps (-2.0f)));
        // Near 0, e approaches 1 and 1 - e loses its leading digits, which is why small lanes need
        // the polynomial. Both results are computed for all lanes.
        const __m128 large = _mm_div_ps (_mm_sub_ps (one, e), _mm_add_ps (one, e));
        const __m128 z = _mm_mul_ps (ax, ax);
        __m128 p = _mm_set1_ps (-5.70498872745e-3f);
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (2.06390887954e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (-5.37397155531e-2f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (1.33314422036e-1f));
        p = _mm_add_ps (_mm_mul_ps (p, z), _mm_set1_ps (-3.33332819422e-1f));
        const __m128 small = _mm_add_ps (_mm_mul_ps (_mm_mul_ps (p, z), ax), ax);
        const __m128 useSmall = _mm_cmplt_ps (ax, _mm_set1_ps (0.625f));
        // SSE2 has no blend instruction; each mask lane is all ones or all zeros, so and/andnot
        // picks one result per lane.
        const __m128 magnitude = _mm_or_ps (_mm_and_ps (useSmall, small), _mm_andnot_ps (useSmall, large));
        return _mm_or_ps (magnitude, _mm_and_ps (signMask, x));
    }

    struct Sse2Ops
    {
        // Two registers stand in for the 8-float vector that the shared step loop expects.
        struct V
        {
            __m128 lo, hi;
        };

        // The four gate sums already take eight of the sixteen xmm registers; a second partial sum
        // per gate would take all of them.
        static constexpr int split = 1;

        static V load (const float* p) noexcept { return { _mm_loadu_ps (p), _mm_loadu_ps (p + 4) }; }
        static void store (float* p, V v) noexcept
        {
            _mm_storeu_ps (p, v.lo);
            _mm_storeu_ps (p + 4, v.hi);
        }
        static V broadcast (float x) noexcept
        {
            const __m128 v = _mm_set1_ps (x);
            return { v, v };
        }
        static V zero() noexcept { return { _mm_setzero_ps(), _mm_setzero_ps() }; }
        static V add (V a, V b) noexcept { return { _mm_add_ps (a.lo, b.lo), _mm_add_ps (a.hi, b.hi) }; }
        static V mul (V a, V b) noexcept { return { _mm_mul_ps (a.lo, b.lo), _mm_mul_ps (a.hi, b.hi) }; }
        static V madd (V a, V b, V c) noexcept
        {
            // Rounds after the product and again after the sum, so results can differ in the last
            // bits from a fused kernel.
            return { _mm_add_ps (_mm_mul_ps (a.lo, b.lo), c.lo), _mm_add_ps (_mm_mul_ps (a.hi, b.hi), c.hi) };
        }
        static V exp (V v) noexcept { return { exp4 (v.lo), exp4 (v.hi) }; }
        static V sigmoid (V v) noexcept { return { sigmoid4 (v.lo), sigmoid4 (v.hi) }; }
        static V tanh (V v) noexcept { return { tanh4 (v.lo), tanh4 (v.hi) }; }
        static float sum (V v) noexcept
        {
            // Folds 8 lanes to 4, 2 and 1: for 1 to 8 the steps give 6, 8, 10, 12, then 16, 20,
            // then 36.
            __m128 s = _mm_add_ps (v.lo, v.hi);
            s = _mm_add_ps (s, _mm_movehl_ps (s, s));
            s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
            return _mm_cvtss_f32 (s);
        }
    };

    // Entries are positional, and the last three share one function type, so swapping them would
    // still compile.
    const lstm::KernelTable sse2Table {
        &lstm::body::plain<Sse2Ops>,
        &lstm::body::conditioned<Sse2Ops>,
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
    // Callers must check for null before using the table.
    return nullptr;
}

#endif

/*  LSTM kernel for x86-64 processors with AVX2 and FMA. This unit alone is compiled with
    -mavx2 -mfma (cmake/ModelKernels.cmake); it is only called after the dispatcher has checked
    the processor, so the plug-in as a whole still runs on baseline x86-64.
*/

#include "LstmKernels.h"

#if defined(__AVX2__) && defined(__FMA__)

    #include "LstmKernelBody.h"

    #include <immintrin.h>

namespace
{
    /** exp for 8 floats: 2^n times a degree-7 polynomial on [-ln 2 / 2, ln 2 / 2] (the Cephes
        single-precision coefficients). Inputs are clamped to [-87, 88], so the result is always a
        normal number; relative error about 2e-7.
    */
    inline __m256 exp8 (__m256 x) noexcept
    {
        x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-87.0f)), _mm256_set1_ps (88.0f));
        const __m256i n = _mm256_cvtps_epi32 (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)));
        const __m256 fn = _mm256_cvtepi32_ps (n);
        __m256 r = _mm256_fnmadd_ps (fn, _mm256_set1_ps (0.693359375f), x);
        r = _mm256_fnmadd_ps (fn, _mm256_set1_ps (-2.12194440e-4f), r);
        __m256 p = _mm256_set1_ps (1.9875691500e-4f);
        p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.3981999507e-3f));
        p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (8.3334519073e-3f));
        p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (4.1665795894e-2f));
        p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (1.6666665459e-1f));
        p = _mm256_fmadd_ps (p, r, _mm256_set1_ps (5.0000001201e-1f));
        const __m256 y = _mm256_add_ps (_mm256_fmadd_ps (p, _mm256_mul_ps (r, r), r), _mm256_set1_ps (1.0f));
        const __m256 scale
            = _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23));
        return _mm256_mul_ps (y, scale);
    }

    inline __m256 sigmoid8 (__m256 x) noexcept
    {
        const __m256 one = _mm256_set1_ps (1.0f);
        return _mm256_div_ps (one, _mm256_add_ps (one, exp8 (_mm256_sub_ps (_mm256_setzero_ps(), x))));
    }

    /** tanh for 8 floats: an odd polynomial below |x| = 0.625 (Cephes coefficients), otherwise
        (1 - e) / (1 + e) with e = exp (-2|x|); the sign is restored at the end.
    */
    inline __m256 tanh8 (__m256 x) noexcept
    {
        const __m256 signMask = _mm256_set1_ps (-0.0f);
        const __m256 one = _mm256_set1_ps (1.0f);
        const __m256 ax = _mm256_andnot_ps (signMask, x);
        const __m256 e = exp8 (_mm256_mul_ps (ax, _mm256_set1_ps (-2.0f)));
        const __m256 large = _mm256_div_ps (_mm256_sub_ps (one, e), _mm256_add_ps (one, e));
        const __m256 z = _mm256_mul_ps (ax, ax);
        __m256 p = _mm256_set1_ps (-5.70498872745e-3f);
        p = _mm256_fmadd_ps (p, z, _mm256_set1_ps (2.06390887954e-2f));
        p = _mm256_fmadd_ps (p, z, _mm256_set1_ps (-5.37397155531e-2f));
        p = _mm256_fmadd_ps (p, z, _mm256_set1_ps (1.33314422036e-1f));
        p = _mm256_fmadd_ps (p, z, _mm256_set1_ps (-3.33332819422e-1f));
        const __m256 small = _mm256_fmadd_ps (_mm256_mul_ps (p, z), ax, ax);
        const __m256 magnitude = _mm256_blendv_ps (large, small, _mm256_cmp_ps (ax, _mm256_set1_ps (0.625f), _CMP_LT_OQ));
        return _mm256_or_ps (magnitude, _mm256_and_ps (signMask, x));
    }

    struct Avx2Ops
    {
        using V = __m256;

        static constexpr int split = 2;

        static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
        static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
        static V broadcast (float x) noexcept { return _mm256_set1_ps (x); }
        static V zero() noexcept { return _mm256_setzero_ps(); }
        static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
        static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
        static V madd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
        static V exp (V v) noexcept { return exp8 (v); }
        static V sigmoid (V v) noexcept { return sigmoid8 (v); }
        static V tanh (V v) noexcept { return tanh8 (v); }
        static float sum (V v) noexcept
        {
            __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
            s = _mm_add_ps (s, _mm_movehl_ps (s, s));
            s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
            return _mm_cvtss_f32 (s);
        }
    };

    const lstm::KernelTable avx2Table {
        &lstm::body::plain<Avx2Ops>,
        &lstm::body::conditioned<Avx2Ops>,
        &lstm::body::apply<Avx2Ops, &Avx2Ops::exp>,
        &lstm::body::apply<Avx2Ops, &Avx2Ops::sigmoid>,
        &lstm::body::apply<Avx2Ops, &Avx2Ops::tanh>,
    };
} // namespace

const lstm::KernelTable* lstm::avx2FmaKernelTable() noexcept
{
    return &avx2Table;
}

#else

const lstm::KernelTable* lstm::avx2FmaKernelTable() noexcept
{
    return nullptr;
}

#endif

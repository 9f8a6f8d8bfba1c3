#pragma once

/*  Pieces shared by the SIMD kernels, written against an Ops class that supplies an 8-float
    vector type and its operations: the control value of a conditioned block, the vectorised
    functions of the kernel table (apply), and a plain step loop (StepLoop, the SSE2 kernel's).
    plain and conditioned run StepLoop unless a kernel hands them a loop of its own with the same
    run; the AVX kernels do (ScheduledLoop in LstmKernelsAvx.h). The Ops of a kernel live in an
    anonymous namespace, in its translation unit or in a header that only kernel units include
    (LstmKernelsAvx.h, which so gives each of its two units a copy of its own), so every
    instantiation here stays local to one unit (and to its instruction set). Nothing in here may
    call a non-template function from another header.

    What Ops must supply depends on the pieces a kernel uses:
        apply                                      V, load (const float*), store (float*, V)
        StepLoop, in addition:
        static constexpr int groupsPerPass;        groups of 8 units whose gate sums are kept in
                                                   registers together (4 vectors per group)
        V broadcast (float), V zero()
        V add (V, V), V mul (V, V), V madd (V a, V b, V c)   a * b + c
        V sigmoid (V), V tanh (V), float sum (V)
    A kernel with its own loop needs of Ops only what that loop and apply use.
*/

#include "LstmKernels.h"

namespace lstm
{
namespace body
{
    // Templates on Ops, like everything here, so that no instance is shared between units.
    template <class Ops>
    struct NoControl
    {
        float operator() (int) const noexcept { return 0.0f; }
    };

    template <class Ops>
    struct RampedControl
    {
        const ControlRamp& ramp;
        float operator() (int k) const noexcept
        {
            return ramp.ramping ? ramp.last + static_cast<float> (k + 1) * ramp.step : ramp.value;
        }
    };

    /** One step for the units of groups First to First + Count - 1: the gate sums of all of
        them in one sweep over h (each broadcast of h[j] feeds 4 * Count multiply-adds), then
        the activations and the new c and h. Returns the groups' contribution to the dense
        layer, as 8 lanes.
    */
    template <class Ops, int NumInputs, int First, int Count>
    inline typename Ops::V stepGroups (
        const KernelWeights& w, float* cell, const float* hPrev, float* hNext, const float* x) noexcept
    {
        using V = typename Ops::V;
        V z[static_cast<unsigned> (Count)][4];

#pragma GCC unroll 16
        for (int g = 0; g < Count; ++g)
        {
            const float* b = w.bias + (First + g) * groupStride;
            const float* wIn = w.input + (First + g) * NumInputs * groupStride;
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
            {
                z[g][q] = Ops::madd (
                    Ops::load (wIn + q * groupSize), Ops::broadcast (x[0]), Ops::load (b + q * groupSize));
                if constexpr (NumInputs == 2)
                    z[g][q] = Ops::madd (
                        Ops::load (wIn + groupStride + q * groupSize), Ops::broadcast (x[1]), z[g][q]);
            }
        }

        const float* u = w.recurrent + First * numUnits * groupStride;
        for (int j = 0; j < numUnits; ++j)
        {
            const V hj = Ops::broadcast (hPrev[j]);
            const float* col = u + j * groupStride;
#pragma GCC unroll 16
            for (int g = 0; g < Count; ++g)
#pragma GCC unroll 4
                for (int q = 0; q < 4; ++q)
                    z[g][q] =
                        Ops::madd (Ops::load (col + g * numUnits * groupStride + q * groupSize), hj, z[g][q]);
        }

        V y = Ops::zero();
#pragma GCC unroll 16
        for (int g = 0; g < Count; ++g)
        {
            const int offset = (First + g) * groupSize;
            const V i = Ops::sigmoid (z[g][0]);
            const V f = Ops::sigmoid (z[g][1]);
            const V gc = Ops::tanh (z[g][2]);
            const V o = Ops::sigmoid (z[g][3]);
            const V c = Ops::madd (f, Ops::load (cell + offset), Ops::mul (i, gc));
            Ops::store (cell + offset, c);
            const V h = Ops::mul (o, Ops::tanh (c));
            Ops::store (hNext + offset, h);
            y = Ops::madd (Ops::load (w.dense + offset), h, y);
        }
        return y;
    }

    /** One step for groups First to the last, Ops::groupsPerPass groups per sweep. */
    template <class Ops, int NumInputs, int First>
    inline typename Ops::V
    stepFrom (const KernelWeights& w, float* cell, const float* hPrev, float* hNext, const float* x) noexcept
    {
        constexpr int count = Ops::groupsPerPass < numGroups - First ? Ops::groupsPerPass : numGroups - First;
        const auto y = stepGroups<Ops, NumInputs, First, count> (w, cell, hPrev, hNext, x);
        if constexpr (First + count < numGroups)
            return Ops::add (y, stepFrom<Ops, NumInputs, First + count> (w, cell, hPrev, hNext, x));
        else
            return y;
    }

    /** The plain step loop: each step's groups in sweeps of Ops::groupsPerPass. */
    template <class Ops>
    struct StepLoop
    {
        template <int NumInputs, class Control>
        static void run (const KernelWeights& w,
                         KernelState& state,
                         const float* input,
                         float* output,
                         int numSamples,
                         Control control) noexcept
        {
            using V = typename Ops::V;
            alignas (64) float hBuffers[2][numUnits];
            for (int j = 0; j < numUnits; ++j)
                hBuffers[0][j] = state.hidden[j];

            int current = 0;
            for (int k = 0; k < numSamples; ++k)
            {
                float x[static_cast<unsigned> (NumInputs)];
                x[0] = input[k];
                if constexpr (NumInputs == 2)
                    x[1] = control (k);

                const V y =
                    stepFrom<Ops, NumInputs, 0> (w, state.cell, hBuffers[current], hBuffers[current ^ 1], x);
                output[k] = (Ops::sum (y) + w.denseBias) + x[0];
                current ^= 1;
            }

            for (int j = 0; j < numUnits; ++j)
                state.hidden[j] = hBuffers[current][j];
        }
    };

    template <class Ops, class Loop = StepLoop<Ops>>
    void plain (const KernelWeights& w, KernelState& s, const float* in, float* out, int n) noexcept
    {
        Loop::template run<1> (w, s, in, out, n, NoControl<Ops>{});
    }

    template <class Ops, class Loop = StepLoop<Ops>>
    void conditioned (const KernelWeights& w,
                      KernelState& s,
                      const float* in,
                      float* out,
                      int n,
                      const ControlRamp& ramp) noexcept
    {
        Loop::template run<2> (w, s, in, out, n, RampedControl<Ops>{ramp});
    }

    /** Applies F to n floats, a full vector at a time and the rest through a padded vector. */
    template <class Ops, typename Ops::V (*F) (typename Ops::V)>
    void apply (const float* in, float* out, int n) noexcept
    {
        int k = 0;
        for (; k + 8 <= n; k += 8)
            Ops::store (out + k, F (Ops::load (in + k)));
        if (k < n)
        {
            alignas (64) float tmp[8] = {};
            for (int m = 0; k + m < n; ++m)
                tmp[m] = in[k + m];
            Ops::store (tmp, F (Ops::load (tmp)));
            for (int m = 0; k + m < n; ++m)
                out[k + m] = tmp[m];
        }
    }
} // namespace body
} // namespace lstm

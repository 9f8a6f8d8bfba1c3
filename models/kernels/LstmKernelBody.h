#pragma once

/*  Pieces shared by the SIMD kernels, written against an Ops class that supplies an 8-float
    vector type and its operations: the control value of a conditioned block, the vectorised
    functions of the kernel table (apply), and a plain step loop (StepLoop, the SSE2 kernel's).
    plain, conditioned and plainChains run StepLoop unless a kernel hands them a loop of its own
    with the same run, runChains and widestChains; the AVX kernels do (ScheduledLoop in
    LstmKernelsAvx.h, WideLoop in LstmKernelsAvx512.cpp). The Ops of a kernel live in an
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

    /** One step of C chains, one group at a time: each weight vector is loaded once and
        multiplied with the h of every chain; the chains' activations follow the group's sums.
        Adds each chain's contribution to the dense layer to its y.
    */
    template <class Ops, int C>
    inline void stepChains (const KernelWeights& w,
                            float* const* cells,
                            const float* const* hPrev,
                            float* const* hNext,
                            const float* x,
                            typename Ops::V* y) noexcept
    {
        using V = typename Ops::V;
        constexpr auto chains = static_cast<unsigned> (C);

        for (int g = 0; g < numGroups; ++g)
        {
            V z[chains][4];
            const float* b = w.bias + g * groupStride;
            const float* wIn = w.input + g * groupStride;
#pragma GCC unroll 4
            for (int q = 0; q < 4; ++q)
            {
                const V bias = Ops::load (b + q * groupSize);
                const V weight = Ops::load (wIn + q * groupSize);
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c)
                    z[c][q] = Ops::madd (weight, Ops::broadcast (x[c]), bias);
            }

            const float* u = w.recurrent + g * numUnits * groupStride;
            for (int j = 0; j < numUnits; ++j)
            {
                V hj[chains];
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c)
                    hj[c] = Ops::broadcast (hPrev[c][j]);
                const float* col = u + j * groupStride;
#pragma GCC unroll 4
                for (int q = 0; q < 4; ++q)
                {
                    const V weight = Ops::load (col + q * groupSize);
#pragma GCC unroll 4
                    for (int c = 0; c < C; ++c)
                        z[c][q] = Ops::madd (weight, hj[c], z[c][q]);
                }
            }

            const int offset = g * groupSize;
            const V dense = Ops::load (w.dense + offset);
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c)
            {
                const V i = Ops::sigmoid (z[c][0]);
                const V f = Ops::sigmoid (z[c][1]);
                const V gc = Ops::tanh (z[c][2]);
                const V o = Ops::sigmoid (z[c][3]);
                const V cell = Ops::madd (f, Ops::load (cells[c] + offset), Ops::mul (i, gc));
                Ops::store (cells[c] + offset, cell);
                const V h = Ops::mul (o, Ops::tanh (cell));
                Ops::store (hNext[c] + offset, h);
                y[c] = Ops::madd (dense, h, y[c]);
            }
        }
    }

    /** The plain step loop: each step's groups in sweeps of Ops::groupsPerPass. */
    template <class Ops>
    struct StepLoop
    {
        /** Widest number of chains runChains is built for. */
        static constexpr int widestChains = 2;

        template <int NumInputs, class Control>
        static void run (const KernelWeights& w,
                         KernelState& state,
                         const float* input,
                         float* output,
                         int numSamples,
                         Control control,
                         int stride = 1) noexcept
        {
            using V = typename Ops::V;
            alignas (64) float hBuffers[2][numUnits];
            for (int j = 0; j < numUnits; ++j)
                hBuffers[0][j] = state.hidden[j];

            int current = 0;
            for (int k = 0; k < numSamples; ++k)
            {
                float x[static_cast<unsigned> (NumInputs)];
                x[0] = input[k * stride];
                if constexpr (NumInputs == 2)
                    x[1] = control (k);

                const V y =
                    stepFrom<Ops, NumInputs, 0> (w, state.cell, hBuffers[current], hBuffers[current ^ 1], x);
                output[k * stride] = (Ops::sum (y) + w.denseBias) + x[0];
                current ^= 1;
            }

            for (int j = 0; j < numUnits; ++j)
                state.hidden[j] = hBuffers[current][j];
        }

        /** C chains of a one-input network in lock step. */
        template <int C>
        static void runChains (const KernelWeights& w, const Chain* chains, int numSteps) noexcept
        {
            using V = typename Ops::V;
            constexpr auto count = static_cast<unsigned> (C);
            alignas (64) float hBuffers[count][2][numUnits];
            float* cells[count];
            for (int c = 0; c < C; ++c)
            {
                cells[c] = chains[c].state.cell;
                for (int j = 0; j < numUnits; ++j)
                    hBuffers[c][0][j] = chains[c].state.hidden[j];
            }

            int current = 0;
            for (int k = 0; k < numSteps; ++k)
            {
                const float* hPrev[count];
                float* hNext[count];
                float x[count];
                V y[count];
                for (int c = 0; c < C; ++c)
                {
                    hPrev[c] = hBuffers[c][current];
                    hNext[c] = hBuffers[c][current ^ 1];
                    x[c] = chains[c].input[k * chains[c].stride];
                    y[c] = Ops::zero();
                }
                stepChains<Ops, C> (w, cells, hPrev, hNext, x, y);
                for (int c = 0; c < C; ++c)
                    chains[c].output[k * chains[c].stride] = (Ops::sum (y[c]) + w.denseBias) + x[c];
                current ^= 1;
            }

            for (int c = 0; c < C; ++c)
                for (int j = 0; j < numUnits; ++j)
                    chains[c].state.hidden[j] = hBuffers[c][current][j];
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

    /** Splits the chains of a call into runs of Loop::runChains, as wide as the loop allows,
        and runs a single chain through the one-chain loop.
    */
    template <class Ops, class Loop = StepLoop<Ops>>
    void plainChains (const KernelWeights& w, const Chain* chains, int numChains, int numSteps) noexcept
    {
        while (numChains > 0)
        {
            if constexpr (Loop::widestChains >= 4)
            {
                if (numChains >= 4)
                {
                    Loop::template runChains<4> (w, chains, numSteps);
                    chains += 4;
                    numChains -= 4;
                    continue;
                }
            }
            if (numChains >= 2)
            {
                Loop::template runChains<2> (w, chains, numSteps);
                chains += 2;
                numChains -= 2;
            }
            else
            {
                KernelState state = chains->state;
                Loop::template run<1> (
                    w, state, chains->input, chains->output, numSteps, NoControl<Ops>{}, chains->stride);
                ++chains;
                --numChains;
            }
        }
    }

    /** The kernel table's interpolate, 8 floats at a time. */
    template <class Ops>
    void interpolate (const float* const* past, const float* taps, int numTaps, float* out, int n) noexcept
    {
        for (int i = 0; i < n; i += 8)
        {
            auto sum = Ops::mul (Ops::broadcast (taps[0]), Ops::load (past[0] + i));
            for (int k = 1; k < numTaps; ++k)
                sum = Ops::add (sum, Ops::mul (Ops::broadcast (taps[k]), Ops::load (past[k] + i)));
            Ops::store (out + i, sum);
        }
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

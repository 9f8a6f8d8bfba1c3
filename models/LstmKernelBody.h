#pragma once

/*  The LSTM step loop shared by the SIMD kernels, written against an Ops class that supplies an
    8-float vector type and its operations. Each kernel translation unit defines its Ops in an
    anonymous namespace, so every instantiation here stays local to that unit (and to its
    instruction set). Nothing in here may call a non-template function from another header.

    Ops must provide:
        using V;                                   8 floats
        static constexpr int split;                1 or 2 partial sums per gate in the product
        V load (const float*), void store (float*, V), V broadcast (float), V zero()
        V add (V, V), V mul (V, V), V madd (V a, V b, V c)   a * b + c
        V sigmoid (V), V tanh (V), float sum (V)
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

        /** One step for units 8g to 8g + 7: the four gate sums, the activations and the new c
            and h. Returns the group's contribution to the dense layer, as 8 lanes.
        */
        template <class Ops, int NumInputs>
        inline typename Ops::V stepGroup (const KernelWeights& w,
                                          float* cell,
                                          const float* hPrev,
                                          float* hNext,
                                          const float* x,
                                          int g) noexcept
        {
            using V = typename Ops::V;
            const float* b = w.bias + g * groupStride;
            V zi = Ops::load (b);
            V zf = Ops::load (b + 8);
            V zg = Ops::load (b + 16);
            V zo = Ops::load (b + 24);

            const float* wIn = w.input + g * NumInputs * groupStride;
            for (int n = 0; n < NumInputs; ++n)
            {
                const V xn = Ops::broadcast (x[n]);
                const float* col = wIn + n * groupStride;
                zi = Ops::madd (Ops::load (col), xn, zi);
                zf = Ops::madd (Ops::load (col + 8), xn, zf);
                zg = Ops::madd (Ops::load (col + 16), xn, zg);
                zo = Ops::madd (Ops::load (col + 24), xn, zo);
            }

            const float* u = w.recurrent + g * numUnits * groupStride;
            if constexpr (Ops::split == 2)
            {
                // Two partial sums per gate keep eight independent multiply-add chains in flight.
                V zi2 = Ops::zero(), zf2 = Ops::zero(), zg2 = Ops::zero(), zo2 = Ops::zero();
                for (int j = 0; j < numUnits; j += 2)
                {
                    const V h0 = Ops::broadcast (hPrev[j]);
                    const V h1 = Ops::broadcast (hPrev[j + 1]);
                    const float* c0 = u + j * groupStride;
                    const float* c1 = c0 + groupStride;
                    zi = Ops::madd (Ops::load (c0), h0, zi);
                    zf = Ops::madd (Ops::load (c0 + 8), h0, zf);
                    zg = Ops::madd (Ops::load (c0 + 16), h0, zg);
                    zo = Ops::madd (Ops::load (c0 + 24), h0, zo);
                    zi2 = Ops::madd (Ops::load (c1), h1, zi2);
                    zf2 = Ops::madd (Ops::load (c1 + 8), h1, zf2);
                    zg2 = Ops::madd (Ops::load (c1 + 16), h1, zg2);
                    zo2 = Ops::madd (Ops::load (c1 + 24), h1, zo2);
                }
                zi = Ops::add (zi, zi2);
                zf = Ops::add (zf, zf2);
                zg = Ops::add (zg, zg2);
                zo = Ops::add (zo, zo2);
            }
            else
            {
                for (int j = 0; j < numUnits; ++j)
                {
                    const V hj = Ops::broadcast (hPrev[j]);
                    const float* col = u + j * groupStride;
                    zi = Ops::madd (Ops::load (col), hj, zi);
                    zf = Ops::madd (Ops::load (col + 8), hj, zf);
                    zg = Ops::madd (Ops::load (col + 16), hj, zg);
                    zo = Ops::madd (Ops::load (col + 24), hj, zo);
                }
            }

            const V i = Ops::sigmoid (zi);
            const V f = Ops::sigmoid (zf);
            const V gc = Ops::tanh (zg);
            const V o = Ops::sigmoid (zo);
            const V c = Ops::madd (f, Ops::load (cell + g * groupSize), Ops::mul (i, gc));
            Ops::store (cell + g * groupSize, c);
            const V h = Ops::mul (o, Ops::tanh (c));
            Ops::store (hNext + g * groupSize, h);
            return Ops::mul (Ops::load (w.dense + g * groupSize), h);
        }

        template <class Ops, int NumInputs, class Control>
        inline void runBlock (const KernelWeights& w,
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
                float x[NumInputs];
                x[0] = input[k];
                if constexpr (NumInputs == 2)
                    x[1] = control (k);

                const float* hPrev = hBuffers[current];
                float* hNext = hBuffers[current ^ 1];
                V y = stepGroup<Ops, NumInputs> (w, state.cell, hPrev, hNext, x, 0);
                for (int g = 1; g < numGroups; ++g)
                    y = Ops::add (y, stepGroup<Ops, NumInputs> (w, state.cell, hPrev, hNext, x, g));
                output[k] = (Ops::sum (y) + w.denseBias) + x[0];
                current ^= 1;
            }

            for (int j = 0; j < numUnits; ++j)
                state.hidden[j] = hBuffers[current][j];
        }

        template <class Ops>
        void plain (const KernelWeights& w, KernelState& s, const float* in, float* out, int n) noexcept
        {
            runBlock<Ops, 1> (w, s, in, out, n, NoControl<Ops> {});
        }

        template <class Ops>
        void conditioned (const KernelWeights& w,
                          KernelState& s,
                          const float* in,
                          float* out,
                          int n,
                          const ControlRamp& ramp) noexcept
        {
            runBlock<Ops, 2> (w, s, in, out, n, RampedControl<Ops> { ramp });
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

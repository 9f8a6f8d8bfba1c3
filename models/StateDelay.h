#pragma once

#include "kernels/LstmKernels.h"

#include <array>

/** The recurrent state of one LSTM network, fed back from `ratio` steps ago, where ratio is the
    rate the network runs at over the rate it was trained at.

    A network counts time in steps; run at R times its training rate, it keeps the time constants
    it learned when each step reads the state of R steps before rather than of the step before.
    - An integer ratio M (up to maxChains) runs exactly: the steps t with the same t mod M form one
      recurrence of their own, M independent chains that each see the network at its training
      rate. The phase carries on across blocks of any size. Ratio 1 is the plain recurrence.
    - Any other ratio reads a state interpolated by Lagrange polynomials from a ring of the last
      ringSize states; below 1 the polynomial extrapolates. The order and the delays it spans are
      chosen per ratio for stability (see designFor).

    Fixed storage, nothing allocated; every call but setRatio and setDesign touches only the
    state.
*/
class StateDelay
{
public:
    /** The largest integer ratio run as independent chains. */
    static constexpr int maxChains = 4;
    /** The most taps an interpolated delay reads (a cubic). */
    static constexpr int maxTaps = 4;
    /** Past states kept for the interpolated delay (a power of two, beyond the longest tap). */
    static constexpr int ringSize = lstm::delayRingSize;
    static_assert ((ringSize & (ringSize - 1)) == 0, "the ring wraps by masking");

    /** How the delayed state is formed. */
    struct Design
    {
        /** Independent chains (1 .. maxChains) when numTaps is 0. */
        int chains = 1;
        /** The delay of taps[0]; tap k reads the state of firstDelay + k steps ago. */
        int firstDelay = 1;
        /** Interpolation taps; 0 for the exact chains. */
        int numTaps = 0;
        std::array<float, maxTaps> taps{};
    };

    /** The Lagrange polynomial of `order` (1 .. 3) through the delays firstDelay ..
        firstDelay + order, evaluated at `delay`; firstDelay is kept within 1 .. ringSize - 1 -
        order.
    */
    static Design lagrange (double delay, int firstDelay, int order) noexcept;

    /** The design a ratio runs with: the exact chains for 1, 2, 3 and 4; otherwise linear
        extrapolation from delays 1 and 2 below 1, the cubic through delays 1 .. 4 between 1 and
        1.5, and above 1.5 the quadratic through the three stored delays nearest to the ratio.
        Just above 1 (96 kHz for a network trained at 88.2 kHz) the quadratic through delays
        1 .. 3 bends the treble that the state carries: a cassette network run alone at 96 kHz
        is 0.41-0.47 dB off its 88.2 kHz response at 16 kHz, with the cubic 0.08-0.14 dB. The cubic
        makes the shipped networks unstable at 1.8375 and bursts at 0.91875, so it is kept to
        the ratios where it is stable and needed. Ratios are clamped to 0.5 .. 5.
    */
    static Design designFor (double ratio) noexcept;

    /** The delay from a ratio (run rate / training rate); 1 when either is not positive. */
    static double ratioOf (double runRate, double trainingRate) noexcept;

    /** Takes the design of a ratio. The most recent state becomes the state of every chain and
        every stored step, so the network carries on from where it is.
    */
    void setRatio (double ratio) noexcept;
    void setDesign (const Design& design) noexcept;

    double getRatio() const noexcept { return ratio; }
    const Design& getDesign() const noexcept { return design; }

    /** Clears every stored state and the phase. */
    void reset() noexcept;

    /** Makes h and c (numUnits floats each) the state of every chain and every stored step, from
        phase 0: where a network that had run long enough with these as its state would be.
    */
    void setState (const float* hidden, const float* cell) noexcept;

    /** False when any stored value is NaN or infinite. */
    bool isFinite() const noexcept;

    /** h and c after the most recent step. */
    const float* getHidden() const noexcept { return latest().hidden; }
    const float* getCell() const noexcept { return latest().cell; }

    /** Runs a one-input network over numSamples (>= 1) steps; in place allowed. An
        interpolated delay runs through the kernel's delayed chain where it has one, otherwise
        step by step.
    */
    void process (const lstm::KernelTable& kernels,
                  const lstm::KernelWeights& weights,
                  const float* input,
                  float* output,
                  int numSamples) noexcept;

    /** Runs the same one-input network for `count` states at once over numSamples (>= 1)
        steps each, state i on inputs[i] -> outputs[i] (in place allowed). When every state runs
        the same exact chains, all their chains go through the kernel's multi-chain form
        together, up to lstm::maxChains recurrences per call, so that one chain's activations
        overlap another's products and the weights are read once for all of them. Two states
        that interpolate with the same taps run through the kernel's delayed pair where it has
        one (each step's state formed inside the kernel's step loop); a kernel without it runs
        two interpolating states step by step in one two-chain call a step. Anything else runs
        state by state as process() does.
    */
    static void processTogether (const lstm::KernelTable& kernels,
                                 const lstm::KernelWeights& weights,
                                 StateDelay* const* states,
                                 const float* const* inputs,
                                 float* const* outputs,
                                 int count,
                                 int numSamples) noexcept;

    /** Runs a two-input network; sample k sees the control value `ramp` gives it. */
    void process (const lstm::KernelTable& kernels,
                  const lstm::KernelWeights& weights,
                  const float* input,
                  float* output,
                  int numSamples,
                  const lstm::ControlRamp& ramp) noexcept;

private:
    /** One step: h and c, as one step of the kernel's ring. */
    struct alignas (64) Slot
    {
        float hidden[lstm::numUnits];
        float cell[lstm::numUnits];
    };

    static_assert (sizeof (Slot) == sizeof (float) * lstm::delayedStepFloats,
                   "a slot is one step of the kernel's ring");

    const Slot& latest() const noexcept;
    void interpolateInto (const lstm::KernelTable& kernels, Slot& target) const noexcept;
    /** One delayed chain through the kernel's delayedChain, which the caller has checked for. */
    void runDelayedChain (const lstm::KernelTable& kernels,
                          const lstm::KernelWeights& weights,
                          const float* input,
                          float* output,
                          int numSamples) noexcept;
    static lstm::DelayTaps tapsOf (const Design& design) noexcept;
    static bool runDelayedPair (const lstm::KernelTable& kernels,
                                const lstm::KernelWeights& weights,
                                StateDelay* const* states,
                                const float* const* inputs,
                                float* const* outputs,
                                int numSamples) noexcept;

    template <typename Step>
    void runChains (const float* input, float* output, int numSamples, Step&& step) noexcept;

    template <typename Step>
    void runInterpolated (const lstm::KernelTable& kernels,
                          const float* input,
                          float* output,
                          int numSamples,
                          Step&& step) noexcept;

    std::array<Slot, ringSize> slots{};
    Design design;
    double ratio = 1.0;
    /** The chain of the next step (exact chains), or the ring slot it writes. */
    int position = 0;
};

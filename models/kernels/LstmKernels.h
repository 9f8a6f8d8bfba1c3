#pragma once

/*  The inner loops of the LSTM networks, compiled several times for different instruction sets
    and picked at run time.

    This header is included by translation units that are compiled with extra instruction-set
    flags, so it must stay free of inline functions and of other headers: anything inline that
    such a unit instantiates could be merged by the linker with the baseline copy used elsewhere.
*/

namespace lstm
{
/** Number of LSTM units every kernel is built for. */
constexpr int numUnits = 40;
/** Gate rows: input, forget, cell and output gate, numUnits each. */
constexpr int numGates = 4 * numUnits;
/** Units handled together by the kernels; the weights are packed in groups of this many units. */
constexpr int groupSize = 8;
constexpr int numGroups = numUnits / groupSize;
/** Floats of one packed weight column of a group: the four gates of groupSize units. */
constexpr int groupStride = 4 * groupSize;

/** Weights of one network in the kernels' layout.

    For group g (units 8g to 8g + 7), gate q (0 input, 1 forget, 2 cell, 3 output) and lane l:
    - recurrent[((g * numUnits + j) * 4 + q) * 8 + l] is the weight of hidden unit j,
    - input[((g * numInputs + n) * 4 + q) * 8 + l] the weight of input n,
    - bias[(g * 4 + q) * 8 + l] the (summed) bias,
    each for gate row q * numUnits + 8g + l. dense holds the numUnits output weights.
*/
struct KernelWeights
{
    const float* recurrent;
    const float* input;
    const float* bias;
    const float* dense;
    float denseBias;
};

/** The recurrent state: numUnits floats each, updated in place. */
struct KernelState
{
    float* hidden;
    float* cell;
};

/** The control value of a conditioned block: sample k sees last + (k + 1) * step when
    ramping, value otherwise.
*/
struct ControlRamp
{
    float last;
    float step;
    float value;
    bool ramping;
};

/** Runs numSamples steps of a one-input network; output[k] = network (input[k]) + input[k].
    input and output may be the same buffer. numSamples must be at least 1.
*/
using PlainKernel = void (*) (const KernelWeights&, KernelState&, const float*, float*, int) noexcept;

/** Runs numSamples steps of a two-input network on (input[k], control value of sample k). */
using ConditionedKernel =
    void (*) (const KernelWeights&, KernelState&, const float*, float*, int, const ControlRamp&) noexcept;

/** Most chains one plain-chains call runs together. */
constexpr int maxChains = 4;

/** One recurrence of a multi-chain call: its state, updated in place, and its samples. Step k
    reads input[k * stride] and writes output[k * stride] (= network (input) + input); stride is
    at least 1. output may be input (in place), and the chains of one call may share a buffer
    as long as no chain writes a sample another chain reads (stereo interleaved, or the even and
    odd steps of one channel, each with stride 2).
*/
struct Chain
{
    KernelState state;
    const float* input;
    float* output;
    int stride;
};

/** Runs numSteps steps of each of numChains (1 to maxChains) independent chains through one
    one-input network, whose weights are read once for all of them. The chains' steps are
    interleaved, so that one chain's activations run under another's recurrent products; each
    chain computes what the plain kernel computes on its samples, up to rounding. numSteps
    must be at least 1.
*/
using PlainChainsKernel = void (*) (const KernelWeights&,
                                    const Chain* chains,
                                    int numChains,
                                    int numSteps) noexcept;

/** Floats of one recurrent state: h (numUnits floats), then c. */
constexpr int stateFloats = 2 * numUnits;

/** Writes out[i] = taps[0] * past[0][i] + taps[1] * past[1][i] + ... for i below n (a multiple
    of 16): the first product, then one product added at a time, as scalar code would, so that
    every kernel gives the same floats. numTaps is at least 1; out is none of the past arrays.
*/
using InterpolateKernel =
    void (*) (const float* const* past, const float* taps, int numTaps, float* out, int n) noexcept;

/** Past steps a delayed chain keeps in its ring (a power of two, so that it wraps by masking). */
constexpr int delayRingSize = 8;
/** Floats of one step in a delayed chain's ring: h (numUnits), then c. */
constexpr int delayedStepFloats = stateFloats;

/** The state a delayed step reads: taps[k] times the state of firstDelay + k steps before, summed
    over numTaps (2 to 4) taps; firstDelay + numTaps stays below delayRingSize.
*/
struct DelayTaps
{
    int firstDelay;
    int numTaps;
    float taps[4];
};

/** A chain whose steps read their state through DelayTaps from a ring of delayRingSize steps
    (delayedStepFloats each). Step k of a call writes h and c into ring step
    (position + k) mod delayRingSize, reads input[k] and writes output[k] (in place allowed).
*/
struct DelayedChain
{
    float* ring;
    int position;
    const float* input;
    float* output;
};

/** Runs numSteps (>= 1) steps of delayed chains with the same taps through one one-input
    network: two chains (delayedPair) through the kernel's two-chain loop, one (delayedChain)
    through its one-chain loop. When the first tap reads the step just run, each group's share of
    the next step's h is summed as that group's new h is formed, so that the next step's sums
    start under the last group's activations as they do in plain chains. The floats are those of
    the kernel's interpolate followed by a one-step call. nullptr in a table that runs delayed
    chains one step at a time.
*/
using DelayedKernel = void (*) (const KernelWeights&,
                                const DelayedChain* chains,
                                const DelayTaps&,
                                int numSteps) noexcept;

/** Applies one of the kernel's vectorised functions to n floats (for tests). */
using MathKernel = void (*) (const float*, float*, int) noexcept;

struct KernelTable
{
    PlainKernel plain;
    ConditionedKernel conditioned;
    PlainChainsKernel plainChains;
    InterpolateKernel interpolate;
    DelayedKernel delayedPair;
    DelayedKernel delayedChain;
    MathKernel exp;
    MathKernel sigmoid;
    MathKernel tanh;
};

/** The instruction sets a kernel can be built for, slowest first. */
enum class Kernel
{
    generic, /**< Eigen, any processor Eigen supports */
    sse2,    /**< x86-64 baseline */
    avx2Fma, /**< x86-64 with AVX2 and FMA */
    avx512   /**< AVX2/FMA with AVX-512F/VL: the gate sums and sigmoids on 16-float vectors */
};

/** The kernel table of one instruction set; nullptr when it is not compiled into this build. */
const KernelTable* genericKernelTable() noexcept;
const KernelTable* sse2KernelTable() noexcept;
const KernelTable* avx2FmaKernelTable() noexcept;
const KernelTable* avx512KernelTable() noexcept;
} // namespace lstm

namespace lstm
{
/** True when the kernel is compiled into this build and the processor can run it. */
bool isAvailable (Kernel) noexcept;

/** The fastest available kernel: the one the models use unless told otherwise. */
Kernel bestKernel() noexcept;

/** The table of an available kernel (the generic one for a kernel that is not compiled in). */
const KernelTable& kernelTable (Kernel) noexcept;

/** A short lower-case name: "generic", "sse2", "avx2fma", "avx512". */
const char* kernelName (Kernel) noexcept;
} // namespace lstm

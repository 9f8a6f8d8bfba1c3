#pragma once

/*  The AVX2/FMA kernel: 8-float vectors and fused multiply-adds.

    Included by exactly one translation unit per instruction-set level (LstmKernelsAvx2.cpp and
    LstmKernelsAvx512.cpp), each compiled with its own flags. Everything here lives in an
    anonymous namespace so that each unit keeps its own copy; the AVX-512 unit runs its own
    loop on 16-float vectors and takes from here the tanh, the exp constants and Avx2Ops.

    Schedule. A step is five groups of 8 units. The gate sums of one group take 160
    multiply-adds over the previous h; its activations (four gates, the cell, tanh of the cell)
    are a chain of about 25 dependent operations. Run one after the other, the chain leaves the
    multiply-add units idle for most of its length, so each group's activations are cut into
    stages and the next group's gate sums are issued between them, two or four values of h per
    stage. The last group's activations are filled with the next sample's first group: its sums over
    the first 32 values of the new h, which are known by then; the last 8 follow once the last
    group is done. The processor's reordering alone does not find this overlap: the activations
    of a group are more operations than it looks ahead.
*/

#include "LstmKernelBody.h"

#include <immintrin.h>

namespace
{
using V = __m256;

// exp (x) = 2^n exp (r), n = round (x / ln 2), |r| <= ln 2 / 2, with ln 2 in two parts so that
// n * ln2Hi is exact. Adding roundingShift (1.5 * 2^23) rounds a float below 2^22 in magnitude
// to an integer and leaves that integer in the low mantissa bits, where a shift by 23 moves
// it into the exponent field.
constexpr float log2e = 1.44269504088896341f;
constexpr float ln2Hi = 0.693359375f;
constexpr float ln2Lo = -2.12194440e-4f;
constexpr float roundingShift = 12582912.0f;

inline V splat (float x) noexcept
{
    return _mm256_set1_ps (x);
}

/*  A weight vector that several chains multiply, held in a register. Left to itself GCC folds the
    load into every chain's multiply-add, so that a pair of chains loads each weight twice; the
    loads, not the multiply-adds, then set the pace of the pair's step (the stereo pair at 48 kHz
    took a fifth longer on AVX-512).
*/
template <typename Vector>
inline Vector inRegister (Vector v) noexcept
{
    asm("" : "+v"(v));
    return v;
}

inline V shiftIntoExponent (V t) noexcept
{
    return _mm256_castsi256_ps (_mm256_slli_epi32 (_mm256_castps_si256 (t), 23));
}

/*  The activations, each cut into stages. A stage works on N independent vectors, so that a
    caller can run the same stage of several values together and put other work between
    stages; the whole function is the stages in order.

    ExpNeg: exp (-x) by a degree-5 minimax polynomial for exp (r), scaled by adding n to its
    exponent. x is clamped to [-88, 87], so the result is always a normal number; relative error
    below 3e-7. Working with -x directly saves the sigmoid a negation: with r' = x + n ln 2 = -r
    the polynomial is evaluated at r' with the odd coefficients negated.
*/
template <int N>
struct ExpNeg
{
    static constexpr int stages = 8;
    static constexpr unsigned count = static_cast<unsigned> (N);
    V x[count], t[count], n[count], p[count];

    void reduce (const V* input) noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            x[k] = _mm256_min_ps (_mm256_max_ps (input[k], splat (-88.0f)), splat (87.0f));
            t[k] = _mm256_fmadd_ps (x[k], splat (-log2e), splat (roundingShift));
        }
    }
    void reduceMore() noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            n[k] = _mm256_sub_ps (t[k], splat (roundingShift));
            x[k] = _mm256_fmadd_ps (n[k], splat (ln2Hi), x[k]); // x now holds r'
        }
    }
    void reduceLast() noexcept
    {
        for (int k = 0; k < N; ++k)
        {
            x[k] = _mm256_fmadd_ps (n[k], splat (ln2Lo), x[k]);
            p[k] = _mm256_fmadd_ps (splat (-8.29765480e-3f), x[k], splat (4.19153832e-2f));
        }
    }
    void polynomial (float coefficient) noexcept
    {
        for (int k = 0; k < N; ++k)
            p[k] = _mm256_fmadd_ps (p[k], x[k], splat (coefficient));
    }
    void scale() noexcept
    {
        for (int k = 0; k < N; ++k)
            p[k] = _mm256_castsi256_ps (_mm256_add_epi32 (_mm256_castps_si256 (p[k]),
                                                          _mm256_castps_si256 (shiftIntoExponent (t[k]))));
    }

    /** Stage s of stages; afterwards p holds exp (-x). */
    __attribute__ ((always_inline)) void stage (int s, const V* input) noexcept
    {
        constexpr float coefficients[] = {-1.66675746e-1f, 4.99988943e-1f, -9.99999702e-1f, 1.00000012f};
        if (s == 0)
            reduce (input);
        else if (s == 1)
            reduceMore();
        else if (s == 2)
            reduceLast();
        else if (s < 7)
            polynomial (coefficients[s - 3]);
        else
            scale();
    }
    V result (int k) const noexcept { return p[k]; }
};

/** Sigmoid: 1 / (1 + exp (-x)), the stages of ExpNeg and two more. */
template <int N>
struct Sigmoid
{
    static constexpr int stages = ExpNeg<N>::stages + 2;
    ExpNeg<N> e;

    __attribute__ ((always_inline)) void stage (int s, const V* input) noexcept
    {
        if (s < ExpNeg<N>::stages)
            e.stage (s, input);
        else if (s == ExpNeg<N>::stages)
            for (int k = 0; k < N; ++k)
                e.p[k] = _mm256_add_ps (splat (1.0f), e.p[k]);
        else
            for (int k = 0; k < N; ++k)
                e.p[k] = _mm256_div_ps (splat (1.0f), e.p[k]);
    }
    V result (int k) const noexcept { return e.p[k]; }
};

/** tanh: a rational function, x P(x^2) / Q(x^2) with P and Q of degree 4, fitted for the
    relative error on [-8, 8]; x is clamped to that range, beyond which tanh differs from 1 by
    less than 3e-7. Relative error below 3e-7, exact for tiny x (P(0) = Q(0) = 1).
    tools/lstm_oracle/fit_tanh.py fits the coefficients.
*/
template <int N>
struct Tanh
{
    static constexpr int stages = 6;
    static constexpr unsigned count = static_cast<unsigned> (N);
    V x[count], u[count], xu[count], p[count], q[count];

    __attribute__ ((always_inline)) void stage (int s, const V* input) noexcept
    {
        constexpr float pc[] = {1.0f,
                                0.13455910980701447f,
                                0.0035853232257068157f,
                                2.213038897025399e-05f,
                                1.5585147394858723e-08f};
        constexpr float qc[] = {1.0f,
                                0.4678924083709717f,
                                0.026216192170977592f,
                                0.00034341157879680395f,
                                8.661065749038244e-07f};
        for (int k = 0; k < N; ++k)
        {
            if (s == 0)
            {
                x[k] = _mm256_max_ps (_mm256_min_ps (input[k], splat (8.0f)), splat (-8.0f));
                u[k] = _mm256_mul_ps (x[k], x[k]);
                xu[k] = _mm256_mul_ps (x[k], u[k]);
            }
            else if (s == 1)
            {
                p[k] = _mm256_fmadd_ps (splat (pc[4]), u[k], splat (pc[3]));
                q[k] = _mm256_fmadd_ps (splat (qc[4]), u[k], splat (qc[3]));
            }
            else if (s < 4)
            {
                p[k] = _mm256_fmadd_ps (p[k], u[k], splat (pc[4 - s]));
                q[k] = _mm256_fmadd_ps (q[k], u[k], splat (qc[4 - s]));
            }
            else if (s == 4)
            {
                p[k] = _mm256_fmadd_ps (xu[k], p[k], x[k]); // x P
                q[k] = _mm256_fmadd_ps (q[k], u[k], splat (qc[0]));
            }
            else
            {
                p[k] = _mm256_div_ps (p[k], q[k]);
            }
        }
    }
    V result (int k) const noexcept { return p[k]; }
};

template <class F>
inline V runStages (V x) noexcept
{
    F f;
#pragma GCC unroll 16
    for (int s = 0; s < F::stages; ++s)
        f.stage (s, &x);
    return f.result (0);
}

struct Avx2Ops
{
    using V = __m256;
    static constexpr int width = 8;

    static V load (const float* p) noexcept { return _mm256_loadu_ps (p); }
    static void store (float* p, V v) noexcept { _mm256_storeu_ps (p, v); }
    static V broadcast (float x) noexcept { return _mm256_set1_ps (x); }
    static V add (V a, V b) noexcept { return _mm256_add_ps (a, b); }
    static V mul (V a, V b) noexcept { return _mm256_mul_ps (a, b); }
    static V madd (V a, V b, V c) noexcept { return _mm256_fmadd_ps (a, b, c); }
    static V exp (V v) noexcept { return runStages<ExpNeg<1>> (_mm256_xor_ps (v, splat (-0.0f))); }
    static V sigmoid (V v) noexcept { return runStages<Sigmoid<1>> (v); }
    static V tanh (V v) noexcept { return runStages<Tanh<1>> (v); }
    static float sum (V v) noexcept
    {
        __m128 s = _mm_add_ps (_mm256_castps256_ps128 (v), _mm256_extractf128_ps (v, 1));
        s = _mm_add_ps (s, _mm_movehl_ps (s, s));
        s = _mm_add_ss (s, _mm_shuffle_ps (s, s, 1));
        return _mm_cvtss_f32 (s);
    }
};

/*  The step loop. */

constexpr int pairsPerSweep = lstm::numUnits / 2;

/** The gate sums of one group: for each gate two partial sums (even and odd j), so that each
    chain of multiply-adds is half as long.
*/
struct GateSums
{
    V sum[4][2];

    template <int NumInputs>
    void start (const lstm::KernelWeights& w, int group, const float* x) noexcept
    {
        const float* b = w.bias + group * lstm::groupStride;
        const float* wIn = w.input + group * NumInputs * lstm::groupStride;
        for (int q = 0; q < 4; ++q)
        {
            sum[q][0] = _mm256_fmadd_ps (_mm256_loadu_ps (wIn + q * lstm::groupSize),
                                         splat (x[0]),
                                         _mm256_loadu_ps (b + q * lstm::groupSize));
            if constexpr (NumInputs == 2)
                sum[q][1] = _mm256_mul_ps (_mm256_loadu_ps (wIn + lstm::groupStride + q * lstm::groupSize),
                                           splat (x[1]));
            else
                sum[q][1] = _mm256_setzero_ps();
        }
    }

    /** Adds the products with h[2 * pair] and h[2 * pair + 1]. */
    void add (const lstm::KernelWeights& w, int group, const float* h, int pair) noexcept
    {
        const float* columns = w.recurrent + group * lstm::numUnits * lstm::groupStride;
        for (int s = 0; s < 2; ++s)
        {
            const int j = 2 * pair + s;
            const V hj = splat (h[j]);
            const float* column = columns + j * lstm::groupStride;
            for (int q = 0; q < 4; ++q)
                sum[q][s] = _mm256_fmadd_ps (_mm256_loadu_ps (column + q * lstm::groupSize), hj, sum[q][s]);
        }
    }

    V total (int q) const noexcept { return _mm256_add_ps (sum[q][0], sum[q][1]); }
};

/** The work put between the stages of a group's activations: stage s adds pair s of h (for
    s below End) to the gate sums of group Group.
*/
template <int Group, int End>
struct Sweep
{
    const lstm::KernelWeights& w;
    GateSums& sums;
    const float* h;

    __attribute__ ((always_inline)) void operator() (int stage) const noexcept
    {
        if (stage < End)
            sums.add (w, Group, h, stage);
    }
};

/** A chain's cells, read and written in place; its new h goes where the next step's sums read it. */
struct InPlaceCell
{
    float* cell;
    V old (int offset) const noexcept { return _mm256_loadu_ps (cell + offset); }
    void store (int offset, V c) const noexcept { _mm256_storeu_ps (cell + offset, c); }
    void storeHidden (int offset, V hNew, float* h) const noexcept { _mm256_storeu_ps (h + offset, hNew); }
};

/** The activations of one group from its gate sums: the new cell and h (stored), and the
    group's share of the dense layer added to y. `between (pair)` runs once or twice after each
    stage, for pairs 0 to 19 in order.
*/
template <class Sums, class Cell, class Between>
__attribute__ ((always_inline)) inline V activate (const Sums& z,
                                                   const lstm::KernelWeights& w,
                                                   int group,
                                                   const Cell& cell,
                                                   float* h,
                                                   V y,
                                                   const Between& between) noexcept
{
    const V sigmoidInputs[3] = {z.total (0), z.total (1), z.total (3)}; // input, forget, output
    const V cellInput = z.total (2);
    Sigmoid<3> gates;
    Tanh<1> candidate;

    int pair = 0;
#pragma GCC unroll 16
    for (int s = 0; s < Sigmoid<3>::stages; ++s)
    {
        gates.stage (s, sigmoidInputs);
        if (s < Tanh<1>::stages)
            candidate.stage (s, &cellInput);
        between (pair++);
        if (s == Sigmoid<3>::stages - 1) // the division
            between (pair++);
    }

    const int offset = group * lstm::groupSize;
    const V c = _mm256_fmadd_ps (
        gates.result (1), cell.old (offset), _mm256_mul_ps (gates.result (0), candidate.result (0)));
    cell.store (offset, c);
    between (pair++);
    between (pair++);

    Tanh<1> squashed;
#pragma GCC unroll 16
    for (int s = 0; s < Tanh<1>::stages; ++s)
    {
        squashed.stage (s, &c);
        between (pair++);
        if (s == Tanh<1>::stages - 1)
            between (pair++);
    }
    const V hNew = _mm256_mul_ps (gates.result (2), squashed.result (0));
    cell.storeHidden (offset, hNew, h);
    return _mm256_fmadd_ps (_mm256_loadu_ps (w.dense + offset), hNew, y);
}

static_assert (Sigmoid<3>::stages + 1 + 2 + Tanh<1>::stages + 1 == pairsPerSweep,
               "the stages take exactly one sweep of pairs of h");

/*  Two chains. A group's sums are gathered for both chains in one sweep over h: each weight
    vector is loaded once and multiplied with both chains' h[j]. Each gate of each chain is summed
    as the one-chain loop sums it (GateSums: the even j and the odd j in two partial sums, each in
    the order of j, added at the end), so that a chain of a pair gives the floats of the chain run
    alone. Both partials of both chains would take all 16 registers; so one partial of every gate
    is gathered in registers while the other waits in memory, which costs a store and a load per
    partial and group. The chains' copies of a group are activated one after the other, each as in
    the one-chain loop (so each takes no more registers than there), with the next group's sums
    spread over their stages: slot s of a group's 40 slots adds one j for both chains.

    The next step's first group is gathered while the last group's activations still form the
    last 8 values of h, so its slots take the even and then the odd j below knownOfNewH first,
    then the odd and then the even j from knownOfNewH on; the other groups take all even and then
    all odd j.

    Four chains in lock step took longer here than two pairs of two, on AVX2 and on AVX-512VL
    alike (with one sum per gate, before the partials), so plainChains runs pairs (widestChains).
*/

struct ChainSums
{
    static constexpr int slotsPerGroup = lstm::numUnits;
    /** The values of the new h known when the next step's first group starts: all but the last
        group's.
    */
    static constexpr int knownOfNewH = lstm::numUnits - lstm::groupSize;
    /** The partial being gathered, per chain and gate. */
    V sum[2][4];
    /** The other partial: the even j's while the odd ones are gathered, and for the next step's
        first group the odd j's while it finishes the even ones.
    */
    alignas (32) float waiting[2][4][lstm::groupSize];

    void start (const lstm::KernelWeights& w, int group, const float* x) noexcept
    {
        const float* b = w.bias + group * lstm::groupStride;
        const float* wIn = w.input + group * lstm::groupStride;
        for (int q = 0; q < 4; ++q)
        {
            const V bias = inRegister (_mm256_loadu_ps (b + q * lstm::groupSize));
            const V weight = inRegister (_mm256_loadu_ps (wIn + q * lstm::groupSize));
            for (int c = 0; c < 2; ++c)
                sum[c][q] = _mm256_fmadd_ps (weight, splat (x[c]), bias);
        }
    }

    /** Adds the products of slot `slot`: one j for both chains. */
    template <bool FirstGroup>
    __attribute__ ((always_inline)) void
    add (const lstm::KernelWeights& w, int group, const float* const* h, int slot) noexcept
    {
        // The even j's, then all the odd ones. In the next step's first group the even j's from
        // knownOfNewH on come last, from slot lateEvens.
        const int evens = (FirstGroup ? knownOfNewH : lstm::numUnits) / 2;
        constexpr int lateEvens = knownOfNewH + lstm::groupSize / 2;
        if (slot == evens)
            setAside (true);
        if (FirstGroup && slot == lateEvens)
            setAside (false);

        int j = 2 * (slot - evens) + 1;
        if (slot < evens)
            j = 2 * slot;
        else if (FirstGroup && slot >= lateEvens)
            j = 2 * (slot - lateEvens) + knownOfNewH;

        const float* column = w.recurrent + (group * lstm::numUnits + j) * lstm::groupStride;
        const V h0 = splat (h[0][j]), h1 = splat (h[1][j]);
        for (int q = 0; q < 4; ++q)
        {
            const V weight = inRegister (_mm256_loadu_ps (column + q * lstm::groupSize));
            sum[0][q] = _mm256_fmadd_ps (weight, h0, sum[0][q]);
            sum[1][q] = _mm256_fmadd_ps (weight, h1, sum[1][q]);
        }
    }

    /** The partial in the registers goes to memory; the registers then start the odd partial
        from zero (fresh) or take the waiting partial back.
    */
    __attribute__ ((always_inline)) void setAside (bool fresh) noexcept
    {
        for (int c = 0; c < 2; ++c)
            for (int q = 0; q < 4; ++q)
            {
                const V other = fresh ? _mm256_setzero_ps() : _mm256_load_ps (waiting[c][q]);
                _mm256_store_ps (waiting[c][q], sum[c][q]);
                sum[c][q] = other;
            }
    }

    /** Gate q's sum of chain c: the two partials added, as in GateSums. */
    V total (int c, int q) const noexcept
    {
        return _mm256_add_ps (_mm256_load_ps (waiting[c][q]), sum[c][q]);
    }
};

/** One chain's gate sums of a ChainSums, for activate. */
struct ChainView
{
    const ChainSums& sums;
    int chain;
    V total (int q) const noexcept { return sums.total (chain, q); }
};

/** Slots 0 to End - 1 of group `group`'s sums (FirstGroup: group 0, whose slots take their j in
    another order); `offset` moves the 20 calls of one activate to the slots of its chain.
*/
template <bool FirstGroup, int End>
struct ChainSweep
{
    const lstm::KernelWeights& w;
    ChainSums& sums;
    const float* const* h;
    int group;
    int offset;

    __attribute__ ((always_inline)) void operator() (int stage) const noexcept
    {
        if (offset + stage < End)
            sums.add<FirstGroup> (w, group, h, offset + stage);
    }
};

/** Plain chains in a step loop: each chain's h in two buffers, its cells updated in place
    (through Cells, made from the chains' cell pointers).
*/
template <int C, class Cells>
struct PlainSteps
{
    static constexpr auto count = static_cast<unsigned> (C);
    const lstm::Chain* chains;
    alignas (64) float hBuffers[count][2][lstm::numUnits];
    float* cells[count];
    int current = 0;

    explicit PlainSteps (const lstm::Chain* c) noexcept
        : chains (c)
    {
        for (int i = 0; i < C; ++i)
        {
            cells[i] = chains[i].state.cell;
            for (int j = 0; j < lstm::numUnits; ++j)
                hBuffers[i][0][j] = chains[i].state.hidden[j];
        }
    }

    float input (int c, int k) const noexcept { return chains[c].input[k * chains[c].stride]; }
    void output (int c, int k, float value) const noexcept { chains[c].output[k * chains[c].stride] = value; }
    const float* hidden (int c) const noexcept { return hBuffers[c][current]; }

    Cells beginStep (int, const float** hPrev, float** hNext) noexcept
    {
        for (int c = 0; c < C; ++c)
        {
            hPrev[c] = hBuffers[c][current];
            hNext[c] = hBuffers[c][current ^ 1];
        }
        return Cells{cells};
    }

    void endStep() noexcept { current ^= 1; }

    void finish() const noexcept
    {
        for (int c = 0; c < C; ++c)
            for (int j = 0; j < lstm::numUnits; ++j)
                chains[c].state.hidden[j] = hBuffers[c][current][j];
    }
};

/** Where one step of a delayed pair reads and writes, per chain: the ring steps before it (the
    step before first), the ring step it writes, the state formed for it and the next step's.
    The taps' sums are formed in the order of the kernel table's interpolate (the first tap's
    product, then each further tap's product added to it, no fused multiply-add), so that a
    delayed loop gives the floats of an interpolation followed by a one-step call. When the first
    tap is the step before (Cells::fresh), the cell a step reads is summed as its groups need it,
    and the next step's h as each group's new h is formed.
*/
struct DelayedStep
{
    const float* taps;
    const float* past[2][4];
    float* current[2];
    const float* formed[2];
    float* next[2];

    /** The sum over N taps on the vectors of Ops (broadcast, mul, add): taps[0] times `first`,
        then taps[t] times further (t - 1) added for each further tap.
    */
    template <class Ops, int N, class Further>
    static typename Ops::V tapSum (typename Ops::V first, const float* taps, const Further& further) noexcept
    {
        auto sum = Ops::mul (Ops::broadcast (taps[0]), first);
        for (int t = 1; t < N; ++t)
            sum = Ops::add (sum, Ops::mul (Ops::broadcast (taps[t]), further (t - 1)));
        return sum;
    }

    /** out = the sum of taps[t] past[t] over a state (h and c) for N taps, on the vectors of Ops
        (load, store, broadcast, mul, add, width).
    */
    template <class Ops, int N>
    static void form (const float* const* past, const float* taps, float* out) noexcept
    {
        for (int i = 0; i < lstm::stateFloats; i += Ops::width)
            Ops::store (out + i,
                        tapSum<Ops, N> (Ops::load (past[0] + i),
                                        taps,
                                        [&] (int t) { return Ops::load (past[t + 1] + i); }));
    }

    /** The sum over N taps of 8 floats: taps[0] times `first`, then taps[t] times
        further[t - 1][offset ..].
    */
    template <int N>
    static V sum (V first, const float* const* further, const float* taps, int offset) noexcept
    {
        return tapSum<Avx2Ops, N> (
            first, taps, [&] (int t) { return _mm256_loadu_ps (further[t] + offset); });
    }
};

/** A delayed pair (or one delayed chain) in a step loop: every step's h and c in the chains'
    rings. When the first tap is two or more steps back, each step forms the next step's whole
    state at its start; when it is the step before (Cells::fresh), Cells (a DelayedStep with the
    loop's vector code) sums the cell and the next h within the step.
*/
template <class Cells, int Count = 2>
struct DelayedSteps
{
    static_assert (Count == 1 || Count == 2);
    static constexpr auto count = static_cast<unsigned> (Count);
    static constexpr int numTaps = Cells::numTaps;
    const lstm::DelayedChain* chains;
    const lstm::DelayTaps& delay;
    /** Per chain, the state formed for the step being run and for the next, in turns. */
    alignas (64) float formed[count][2][lstm::stateFloats];

    DelayedSteps (const lstm::DelayedChain* delayed, const lstm::DelayTaps& taps) noexcept
        : chains (delayed)
        , delay (taps)
    {
        for (int c = 0; c < Count; ++c)
            form (c, 0, formed[c][0]);
    }

    float* entry (int c, int k) const noexcept
    {
        return chains[c].ring +
               ((chains[c].position + k) & (lstm::delayRingSize - 1)) * lstm::delayedStepFloats;
    }

    /** Step k's state from the ring steps its taps read. */
    void form (int c, int k, float* out) const noexcept
    {
        const float* past[static_cast<unsigned> (numTaps)];
        for (int t = 0; t < numTaps; ++t)
            past[t] = entry (c, k - delay.firstDelay - t);
        DelayedStep::form<typename Cells::FormOps, numTaps> (past, delay.taps, out);
    }

    float input (int c, int k) const noexcept { return chains[c].input[k]; }
    void output (int c, int k, float value) const noexcept { chains[c].output[k] = value; }
    const float* hidden (int c) const noexcept { return formed[c][0]; }

    Cells beginStep (int k, const float** hPrev, float** hNext) noexcept
    {
        Cells cells{};
        cells.taps = delay.taps;
        for (int c = 0; c < Count; ++c)
        {
            float* now = formed[c][k & 1];
            float* next = formed[c][(k + 1) & 1];
            if constexpr (Cells::fresh)
                for (int t = 0; t < numTaps; ++t)
                    cells.past[c][t] = entry (c, k - 1 - t);
            else
                form (c, k + 1, next);
            cells.current[c] = entry (c, k);
            cells.formed[c] = now;
            cells.next[c] = next;
            hPrev[c] = now;
            hNext[c] = next;
        }
        return cells;
    }

    static void endStep() noexcept {}
    static void finish() noexcept {}
};

/** The multi-chain entries of a step loop: plain chains and delayed chains, each run by
    Loop::runSteps or Loop::runOne with Loop's cells (ChainCells, DelayedCells, OneDelayedCells).
*/
template <class Loop>
struct ChainEntries
{
    /** C chains of a one-input network in lock step, scheduled as Loop::run is (ScheduledLoop
        takes pairs only; WideLoop pairs or fours).
    */
    template <int C>
    static void runChains (const lstm::KernelWeights& w, const lstm::Chain* chains, int numSteps) noexcept
    {
        PlainSteps<C, typename Loop::template ChainCells<C>> steps (chains);
        Loop::template runSteps<C> (w, steps, numSteps);
    }

    /** Count (1 or 2) delayed chains with the same taps: a pair scheduled as runChains, one
        chain as Loop::run.
    */
    template <int Count, int NumTaps, bool Fresh>
    static void runDelayed (const lstm::KernelWeights& w,
                            const lstm::DelayedChain* chains,
                            const lstm::DelayTaps& delay,
                            int numSteps) noexcept
    {
        if constexpr (Count == 2)
        {
            DelayedSteps<typename Loop::template DelayedCells<NumTaps, Fresh>> steps (chains, delay);
            Loop::template runSteps<2> (w, steps, numSteps);
        }
        else
        {
            DelayedSteps<typename Loop::template OneDelayedCells<NumTaps, Fresh>, 1> steps (chains, delay);
            Loop::template runOne<1> (w, steps, numSteps, lstm::body::NoControl<Avx2Ops>{});
        }
    }
};

/** The taps' count and whether the first tap is the step just before, as types. */
template <int NumTaps, bool Fresh>
struct TapsOf
{
    static constexpr int numTaps = NumTaps;
    static constexpr bool fresh = Fresh;
};

/** Calls run with the TapsOf of `delay`. */
template <class Run>
inline void withTaps (const lstm::DelayTaps& delay, const Run& run) noexcept
{
    const bool fresh = delay.firstDelay == 1;
    switch (delay.numTaps)
    {
        case 2:
            return fresh ? run (TapsOf<2, true>{}) : run (TapsOf<2, false>{});
        case 3:
            return fresh ? run (TapsOf<3, true>{}) : run (TapsOf<3, false>{});
        default:
            return fresh ? run (TapsOf<4, true>{}) : run (TapsOf<4, false>{});
    }
}

/** The kernel table's delayedPair (Count 2) and delayedChain (Count 1): Loop's delayed loop built
    for the taps' count and for whether the first tap is the step just before.
*/
template <class Loop, int Count>
void delayedChains (const lstm::KernelWeights& w,
                    const lstm::DelayedChain* chains,
                    const lstm::DelayTaps& delay,
                    int numSteps) noexcept
{
    withTaps (delay,
              [&] (auto taps)
              {
                  using Taps = decltype (taps);
                  Loop::template runDelayed<Count, Taps::numTaps, Taps::fresh> (w, chains, delay, numSteps);
              });
}

/** The scheduled step loop, for the kernel table's plain and conditioned. */
struct ScheduledLoop : ChainEntries<ScheduledLoop>
{
    /** Widest number of chains runChains is built for. */
    static constexpr int widestChains = 2;

    template <int NumInputs, class Control>
    static void run (const lstm::KernelWeights& w,
                     lstm::KernelState& state,
                     const float* input,
                     float* output,
                     int numSamples,
                     Control control,
                     int stride = 1) noexcept
    {
        const lstm::Chain chain{state, input, output, stride};
        PlainSteps<1, ChainCells<1>> steps (&chain);
        runOne<NumInputs> (w, steps, numSamples, control);
    }

    /** The steps of one chain (Steps of one chain: PlainSteps or DelayedSteps), each group
        activated while the sums of the next one are gathered.
    */
    template <int NumInputs, class Steps, class Control>
    __attribute__ ((always_inline)) static void
    runOne (const lstm::KernelWeights& w, Steps& steps, int numSamples, Control control) noexcept
    {
        constexpr int lastGroup = lstm::numGroups - 1;
        constexpr int pairsBeforeLastGroup = lastGroup * lstm::groupSize / 2;

        const float* hPrev[1] = {steps.hidden (0)};
        float* hNext[1];

        float x[static_cast<unsigned> (NumInputs)];
        x[0] = steps.input (0, 0);
        if constexpr (NumInputs == 2)
            x[1] = control (0);

        // The first group's sums of the first sample; every later sample gets them from the one
        // before.
        GateSums first;
        first.start<NumInputs> (w, 0, x);
#pragma GCC unroll 32
        for (int pair = 0; pair < pairsPerSweep; ++pair)
            first.add (w, 0, hPrev[0], pair);

        for (int k = 0; k < numSamples; ++k)
        {
            const auto cells = steps.beginStep (k, hPrev, hNext);
            const auto cell = cells.cell (0);
            const float sample = x[0];

            // Groups 0 to 3, each activated while the sums of the next one are gathered.
            static_assert (lstm::numGroups == 5);
            V y = _mm256_setzero_ps();
            GateSums a = first, b;
            b.start<NumInputs> (w, 1, x);
            y = activate (a, w, 0, cell, hNext[0], y, Sweep<1, pairsPerSweep>{w, b, hPrev[0]});
            a.start<NumInputs> (w, 2, x);
            y = activate (b, w, 1, cell, hNext[0], y, Sweep<2, pairsPerSweep>{w, a, hPrev[0]});
            b.start<NumInputs> (w, 3, x);
            y = activate (a, w, 2, cell, hNext[0], y, Sweep<3, pairsPerSweep>{w, b, hPrev[0]});
            a.start<NumInputs> (w, 4, x);
            y = activate (b, w, 3, cell, hNext[0], y, Sweep<4, pairsPerSweep>{w, a, hPrev[0]});
            const GateSums& last = a;

            // The last group, with the next sample's first group started between its stages.
            const bool more = k + 1 < numSamples;
            x[0] = more ? steps.input (0, k + 1) : 0.0f;
            if constexpr (NumInputs == 2)
                x[1] = control (more ? k + 1 : k);
            first.start<NumInputs> (w, 0, x);
            y = activate (
                last, w, lastGroup, cell, hNext[0], y, Sweep<0, pairsBeforeLastGroup>{w, first, hNext[0]});
#pragma GCC unroll 8
            for (int pair = pairsBeforeLastGroup; pair < pairsPerSweep; ++pair)
                first.add (w, 0, hNext[0], pair);

            steps.output (0, k, (Avx2Ops::sum (y) + w.denseBias) + sample);
            steps.endStep();
        }
        steps.finish();
    }

    /** The cells of plain chains, in place. */
    template <int C>
    struct ChainCells
    {
        float* const* cells;
        InPlaceCell cell (int chain) const noexcept { return {cells[chain]}; }
    };

    /** The cells of a step of delayed chains (DelayedStep): the old cell the formed one (summed
        from the steps before when Fresh), the new h and c into the ring.
    */
    template <int NumTaps, bool Fresh>
    struct DelayedCells : DelayedStep
    {
        static constexpr int numTaps = NumTaps;
        static constexpr bool fresh = Fresh;
        using FormOps = Avx2Ops;

        struct Cell
        {
            const DelayedCells& step;
            int chain;

            V old (int offset) const noexcept
            {
                const int at = lstm::numUnits + offset;
                if constexpr (Fresh)
                {
                    const float* const* past = step.past[chain];
                    return sum<NumTaps> (_mm256_loadu_ps (past[0] + at), past + 1, step.taps, at);
                }
                else
                    return _mm256_loadu_ps (step.formed[chain] + at);
            }

            void store (int offset, V c) const noexcept
            {
                _mm256_storeu_ps (step.current[chain] + lstm::numUnits + offset, c);
            }

            /** The new h into the ring and, when Fresh, the next step's h: the new h is the step
                before of the next step's first tap, the ring steps from this one's on the
                further taps'.
            */
            void storeHidden (int offset, V hNew, float*) const noexcept
            {
                _mm256_storeu_ps (step.current[chain] + offset, hNew);
                if constexpr (Fresh)
                    _mm256_storeu_ps (step.next[chain] + offset,
                                      sum<NumTaps> (hNew, step.past[chain], step.taps, offset));
            }
        };

        Cell cell (int chain) const noexcept { return {*this, chain}; }
    };

    /** The cells of one delayed chain in runOne. */
    template <int NumTaps, bool Fresh>
    using OneDelayedCells = DelayedCells<NumTaps, Fresh>;

    /** The steps of two chains in lock step, each chain's groups activated one after the other
        with the next group's sums of both chains spread over their stages.
    */
    template <int C, class Steps>
    __attribute__ ((always_inline)) static void
    runSteps (const lstm::KernelWeights& w, Steps& steps, int numSteps) noexcept
    {
        static_assert (C == 2, "ChainSums gathers two chains");
        constexpr int lastGroup = lstm::numGroups - 1;
        constexpr auto count = static_cast<unsigned> (C);

        const float* hPrev[count];
        float* hNext[count];
        float x[count];
        for (int c = 0; c < C; ++c)
        {
            hPrev[c] = steps.hidden (c);
            x[c] = steps.input (c, 0);
        }

        ChainSums first;
        first.start (w, 0, x);
#pragma GCC unroll 80
        for (int slot = 0; slot < ChainSums::slotsPerGroup; ++slot)
            first.add<true> (w, 0, hPrev, slot);

        for (int k = 0; k < numSteps; ++k)
        {
            float samples[count];
            V y[count];
            for (int c = 0; c < C; ++c)
            {
                samples[c] = x[c];
                y[c] = _mm256_setzero_ps();
            }
            const auto cells = steps.beginStep (k, hPrev, hNext);

            constexpr int slots = ChainSums::slotsPerGroup;
            constexpr int slotsBeforeLastGroup = ChainSums::knownOfNewH;
            // The first four groups as a loop: written out, the step took twice the code.
            ChainSums a = first, b;
#pragma GCC unroll 1
            for (int group = 0; group < lastGroup; ++group)
            {
                b.start (w, group + 1, x);
#pragma GCC unroll 4
                for (int c = 0; c < C; ++c)
                    y[c] = activate (ChainView{a, c},
                                     w,
                                     group,
                                     cells.cell (c),
                                     hNext[c],
                                     y[c],
                                     ChainSweep<false, slots>{w, b, hPrev, group + 1, pairsPerSweep * c});
                a = b;
            }
            const ChainSums& last = a;

            // The last group, with the next step's first group over the knownOfNewH values of the
            // new h that are known by then.
            const bool more = k + 1 < numSteps;
            for (int c = 0; c < C; ++c)
                x[c] = more ? steps.input (c, k + 1) : 0.0f;
            first.start (w, 0, x);
            const float* const* hNew = hNext;
#pragma GCC unroll 4
            for (int c = 0; c < C; ++c)
                y[c] =
                    activate (ChainView{last, c},
                              w,
                              lastGroup,
                              cells.cell (c),
                              hNext[c],
                              y[c],
                              ChainSweep<true, slotsBeforeLastGroup>{w, first, hNew, 0, pairsPerSweep * c});
#pragma GCC unroll 16
            for (int slot = slotsBeforeLastGroup; slot < slots; ++slot)
                first.add<true> (w, 0, hNew, slot);

            for (int c = 0; c < C; ++c)
                steps.output (c, k, (Avx2Ops::sum (y[c]) + w.denseBias) + samples[c]);
            steps.endStep();
        }
        steps.finish();
    }
};

const lstm::KernelTable avxKernelTable{
    &lstm::body::plain<Avx2Ops, ScheduledLoop>,
    &lstm::body::conditioned<Avx2Ops, ScheduledLoop>,
    &lstm::body::plainChains<Avx2Ops, ScheduledLoop>,
    &lstm::body::interpolate<Avx2Ops>,
    &delayedChains<ScheduledLoop, 2>,
    &delayedChains<ScheduledLoop, 1>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::exp>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::sigmoid>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::tanh>,
};
} // namespace

/*  LSTM kernel for x86-64 processors with AVX2, FMA and AVX-512F/VL: the gate sums on 16-float
    zmm vectors. This unit alone is compiled with -mavx2 -mfma -mavx512f -mavx512vl
    (models/CMakeLists.txt); the models call it only after the dispatcher has checked the
    processor, so the plug-in as a whole still runs on baseline x86-64.

    The packed weights of a group and hidden unit j are the four gates of 8 units, 32 floats:
    two zmm vectors, input|forget and cell|output. So a group's recurrent product is two zmm
    multiply-adds per value of h, half the instructions of the 8-float kernel, and a processor
    that runs a zmm multiply-add as fast as a ymm one does the product in half the time.

    Activations: the sigmoids on zmm, one of input|forget and one of cell|output (whose cell
    lanes go unused), with the AVX2 kernel's formulas; the tanh of the cell gate and of the new
    cell are the AVX2 kernel's 8-float rational function, the first run beside the sigmoids.
    (tanh (x) as (1 - exp (-2x)) / (1 + exp (-2x)) in the sigmoid's cell lanes was faster, but
    its error near 0 is not odd in x: the cell, whose forget gate keeps it for thousands of
    steps, sums it into a drift that reached -48 dB against the AVX2 kernel in the plug-in.)
    The schedule is that of the AVX2 kernel (LstmKernelsAvx.h): the next group's sums between
    the activation stages.
*/

#include "LstmKernels.h"

#if defined(__AVX2__) && defined(__FMA__) && defined(__AVX512F__) && defined(__AVX512VL__)

// GCC's AVX-512 intrinsics start some results from an undefined vector, which its
// -Wuninitialized then reports inside the intrinsics header.
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "LstmKernelsAvx.h"

namespace
{
using Z = __m512;

inline Z splatWide (float x) noexcept
{
    return _mm512_set1_ps (x);
}

inline V lowHalf (Z v) noexcept
{
    return _mm512_castps512_ps256 (v);
}

inline V highHalf (Z v) noexcept
{
    return _mm256_castpd_ps (_mm512_extractf64x4_pd (_mm512_castps_pd (v), 1));
}

/*  The sigmoid of the AVX2 kernel on N zmm vectors, cut into the same ten stages: exp (-x) by
    ExpNeg's reduction and polynomial, then 1 / (1 + exp (-x)).
*/
template <int N>
struct WideSigmoid
{
    static constexpr int stages = 10;
    static constexpr unsigned count = static_cast<unsigned> (N);
    Z x[count], t[count], n[count], p[count];

    __attribute__ ((always_inline)) void stage (int s, const Z* input) noexcept
    {
        constexpr float coefficients[] = {-1.66675746e-1f, 4.99988943e-1f, -9.99999702e-1f, 1.00000012f};
        for (int k = 0; k < N; ++k)
        {
            if (s == 0)
            {
                x[k] = _mm512_min_ps (_mm512_max_ps (input[k], splatWide (-88.0f)), splatWide (87.0f));
                t[k] = _mm512_fmadd_ps (x[k], splatWide (-log2e), splatWide (roundingShift));
            }
            else if (s == 1)
            {
                n[k] = _mm512_sub_ps (t[k], splatWide (roundingShift));
                x[k] = _mm512_fmadd_ps (n[k], splatWide (ln2Hi), x[k]);
            }
            else if (s == 2)
            {
                x[k] = _mm512_fmadd_ps (n[k], splatWide (ln2Lo), x[k]);
                p[k] = _mm512_fmadd_ps (splatWide (-8.29765480e-3f), x[k], splatWide (4.19153832e-2f));
            }
            else if (s < 7)
            {
                p[k] = _mm512_fmadd_ps (p[k], x[k], splatWide (coefficients[s - 3]));
            }
            else if (s == 7)
            {
                const __m512i exponent = _mm512_slli_epi32 (_mm512_castps_si512 (t[k]), 23);
                p[k] = _mm512_castsi512_ps (_mm512_add_epi32 (_mm512_castps_si512 (p[k]), exponent));
            }
            else if (s == 8)
            {
                p[k] = _mm512_add_ps (splatWide (1.0f), p[k]);
            }
            else
            {
                p[k] = _mm512_div_ps (splatWide (1.0f), p[k]);
            }
        }
    }
    Z result (int k) const noexcept { return p[k]; }
};

/** The AVX2 kernel's rational tanh (Tanh in LstmKernelsAvx.h) on N zmm vectors, stage for stage. */
template <int N>
struct WideTanh
{
    static constexpr int stages = Tanh<1>::stages;
    static constexpr unsigned count = static_cast<unsigned> (N);
    Z x[count], u[count], xu[count], p[count], q[count];

    __attribute__ ((always_inline)) void stage (int s, const Z* input) noexcept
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
                x[k] = _mm512_max_ps (_mm512_min_ps (input[k], splatWide (8.0f)), splatWide (-8.0f));
                u[k] = _mm512_mul_ps (x[k], x[k]);
                xu[k] = _mm512_mul_ps (x[k], u[k]);
            }
            else if (s == 1)
            {
                p[k] = _mm512_fmadd_ps (splatWide (pc[4]), u[k], splatWide (pc[3]));
                q[k] = _mm512_fmadd_ps (splatWide (qc[4]), u[k], splatWide (qc[3]));
            }
            else if (s < 4)
            {
                p[k] = _mm512_fmadd_ps (p[k], u[k], splatWide (pc[4 - s]));
                q[k] = _mm512_fmadd_ps (q[k], u[k], splatWide (qc[4 - s]));
            }
            else if (s == 4)
            {
                p[k] = _mm512_fmadd_ps (xu[k], p[k], x[k]);
                q[k] = _mm512_fmadd_ps (q[k], u[k], splatWide (qc[0]));
            }
            else
            {
                p[k] = _mm512_div_ps (p[k], q[k]);
            }
        }
    }
    Z result (int k) const noexcept { return p[k]; }
};

/** The vector operations DelayedStep forms a state with, on zmm. */
struct WideOps
{
    using V = Z;
    static constexpr int width = 16;
    static Z load (const float* p) noexcept { return _mm512_loadu_ps (p); }
    static void store (float* p, Z v) noexcept { _mm512_storeu_ps (p, v); }
    static Z broadcast (float x) noexcept { return splatWide (x); }
    static Z add (Z a, Z b) noexcept { return _mm512_add_ps (a, b); }
    static Z mul (Z a, Z b) noexcept { return _mm512_mul_ps (a, b); }
};

/** The lower halves of a and b (lanes 0 to 7 of each), as one vector. */
inline Z lowHalves (Z a, Z b) noexcept
{
    return _mm512_shuffle_f32x4 (a, b, 0x44);
}

/** The upper halves of a and b, as one vector. */
inline Z highHalves (Z a, Z b) noexcept
{
    return _mm512_shuffle_f32x4 (a, b, 0xee);
}

inline Z join (V low, V high) noexcept
{
    return _mm512_castpd_ps (
        _mm512_insertf64x4 (_mm512_castpd256_pd512 (_mm256_castps_pd (low)), _mm256_castps_pd (high), 1));
}

/*  Partial sums per half-column, over j modulo this: independent chains of multiply-adds, so
    that their latency does not hold up the sweep. Four are a little faster here (5 % for two
    chains, 9 % for one) but add the products in another order, which moves every render by the
    cell's slow drift. The chains' and the one-chain sums keep the same order, so that the chains
    compute the one-chain floats.
*/
constexpr int sumPartials = 2;
constexpr int chainPartials = 2;

/** The gate sums of one group on zmm: half 0 is input|forget, half 1 cell|output. */
struct WideSums
{
    Z sum[2][sumPartials];

    template <int NumInputs>
    void start (const lstm::KernelWeights& w, int group, const float* x) noexcept
    {
        const float* b = w.bias + group * lstm::groupStride;
        const float* wIn = w.input + group * NumInputs * lstm::groupStride;
        for (int half = 0; half < 2; ++half)
        {
            sum[half][0] = _mm512_fmadd_ps (
                _mm512_loadu_ps (wIn + 16 * half), splatWide (x[0]), _mm512_loadu_ps (b + 16 * half));
            if constexpr (NumInputs == 2)
                sum[half][1] =
                    _mm512_mul_ps (_mm512_loadu_ps (wIn + lstm::groupStride + 16 * half), splatWide (x[1]));
            else
                sum[half][1] = _mm512_setzero_ps();
            for (int p = 2; p < sumPartials; ++p)
                sum[half][p] = _mm512_setzero_ps();
        }
    }

    /** Adds the products with h[2 * pair] and h[2 * pair + 1]. */
    void add (const lstm::KernelWeights& w, int group, const float* h, int pair) noexcept
    {
        const float* columns = w.recurrent + group * lstm::numUnits * lstm::groupStride;
        for (int s = 0; s < 2; ++s)
        {
            const int j = 2 * pair + s;
            const Z hj = splatWide (h[j]);
            const float* column = columns + j * lstm::groupStride;
            for (int half = 0; half < 2; ++half)
                sum[half][j % sumPartials] =
                    _mm512_fmadd_ps (_mm512_loadu_ps (column + 16 * half), hj, sum[half][j % sumPartials]);
        }
    }

    Z total (int half) const noexcept
    {
        Z t = sum[half][0];
        for (int p = 1; p < sumPartials; ++p)
            t = _mm512_add_ps (t, sum[half][p]);
        return t;
    }
};

template <int Group, int End, class Sums>
struct WideSweep
{
    const lstm::KernelWeights& w;
    Sums& sums;
    const float* h;

    __attribute__ ((always_inline)) void operator() (int stage) const noexcept
    {
        if (stage < End)
            sums.add (w, Group, h, stage);
    }
};

/** The activations of one group from its two zmm gate sums, as activate in LstmKernelsAvx.h:
    the new cell and h stored, the group's share of the dense layer added to y, `between (pair)`
    for pairs 0 to 19 in order between the stages.
*/
template <class Sums, class Cell, class Between>
__attribute__ ((always_inline)) inline V activateWide (const Sums& z,
                                                       const lstm::KernelWeights& w,
                                                       int group,
                                                       const Cell& cell,
                                                       float* h,
                                                       V y,
                                                       const Between& between) noexcept
{
    const Z inputs[2] = {z.total (0), z.total (1)};
    WideSigmoid<2> gates;

    const V cellInput = lowHalf (inputs[1]);
    Tanh<1> candidate;

    int pair = 0;
#pragma GCC unroll 16
    for (int s = 0; s < WideSigmoid<2>::stages; ++s)
    {
        gates.stage (s, inputs);
        if (s < Tanh<1>::stages)
            candidate.stage (s, &cellInput);
        between (pair++);
        if (s == WideSigmoid<2>::stages - 1) // the division
            between (pair++);
    }

    const int offset = group * lstm::groupSize;
    const V inputGate = lowHalf (gates.result (0)), forgetGate = highHalf (gates.result (0));
    const V outputGate = highHalf (gates.result (1));
    const V c =
        _mm256_fmadd_ps (forgetGate, cell.old (offset), _mm256_mul_ps (inputGate, candidate.result (0)));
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
    while (pair < pairsPerSweep)
        between (pair++);
    const V hNew = _mm256_mul_ps (outputGate, squashed.result (0));
    cell.storeHidden (offset, hNew, h);
    return _mm256_fmadd_ps (_mm256_loadu_ps (w.dense + offset), hNew, y);
}

/*  Several chains: each zmm weight vector is loaded once and multiplied with every chain's
    h[j]. Slot s of a group's 20 C slots adds j = s / (C / 2) for the chains 2 (s % (C / 2))
    and the one after, as in the AVX2 kernel.
*/
template <int C>
struct WideChainSums
{
    static_assert (C == 2 || C == 4);
    static constexpr unsigned count = static_cast<unsigned> (C);
    static constexpr int slotsPerGroup = lstm::numUnits * C / 2;
    Z sum[count][2][chainPartials];

    void start (const lstm::KernelWeights& w, int group, const float* x) noexcept
    {
        const float* b = w.bias + group * lstm::groupStride;
        const float* wIn = w.input + group * lstm::groupStride;
        for (int half = 0; half < 2; ++half)
        {
            const Z bias = inRegister (_mm512_loadu_ps (b + 16 * half));
            const Z weight = inRegister (_mm512_loadu_ps (wIn + 16 * half));
            for (int c = 0; c < C; ++c)
            {
                sum[c][half][0] = _mm512_fmadd_ps (weight, splatWide (x[c]), bias);
                for (int p = 1; p < chainPartials; ++p)
                    sum[c][half][p] = _mm512_setzero_ps();
            }
        }
    }

    __attribute__ ((always_inline)) void
    add (const lstm::KernelWeights& w, int group, const float* const* h, int slot) noexcept
    {
        const int j = slot / (C / 2);
        const int c0 = 2 * (slot % (C / 2));
        const int p = j % chainPartials;
        const float* column = w.recurrent + (group * lstm::numUnits + j) * lstm::groupStride;
        const Z h0 = splatWide (h[c0][j]), h1 = splatWide (h[c0 + 1][j]);
        for (int half = 0; half < 2; ++half)
        {
            const Z weight = inRegister (_mm512_loadu_ps (column + 16 * half));
            sum[c0][half][p] = _mm512_fmadd_ps (weight, h0, sum[c0][half][p]);
            sum[c0 + 1][half][p] = _mm512_fmadd_ps (weight, h1, sum[c0 + 1][half][p]);
        }
    }
};

template <int C>
struct WideChainView
{
    const WideChainSums<C>& sums;
    int chain;
    Z total (int half) const noexcept
    {
        Z t = sums.sum[chain][half][0];
        for (int p = 1; p < chainPartials; ++p)
            t = _mm512_add_ps (t, sums.sum[chain][half][p]);
        return t;
    }
};

/** Slots of group Group's sums below End, slotsPerGroup / 20 of them per call, in order. */
template <int Group, int End, int C>
struct WideChainSweep
{
    static constexpr int perCall = WideChainSums<C>::slotsPerGroup / pairsPerSweep;
    const lstm::KernelWeights& w;
    WideChainSums<C>& sums;
    const float* const* h;

    __attribute__ ((always_inline)) void operator() (int stage) const noexcept
    {
        for (int slot = stage * perCall; slot < (stage + 1) * perCall; ++slot)
            if (slot < End)
                sums.add (w, Group, h, slot);
    }
};

/** The cells of plain chains, read and written in place. */
template <int C>
struct WideChainCells
{
    float* const* cells;

    Z oldCells (int m, int offset) const noexcept
    {
        return join (_mm256_loadu_ps (cells[2 * m] + offset), _mm256_loadu_ps (cells[2 * m + 1] + offset));
    }

    void storeCells (int m, int offset, Z c) const noexcept
    {
        _mm256_storeu_ps (cells[2 * m] + offset, lowHalf (c));
        _mm256_storeu_ps (cells[2 * m + 1] + offset, highHalf (c));
    }

    void storeHidden (int m, int offset, Z hNew, float* const* h) const noexcept
    {
        _mm256_storeu_ps (h[2 * m] + offset, lowHalf (hNew));
        _mm256_storeu_ps (h[2 * m + 1] + offset, highHalf (hNew));
    }
};

/** The cells of a pair of delayed chains at one step, packed as activatePackedChains reads them:
    each chain's cell of ScheduledLoop::DelayedCells, with the states formed on zmm. When Fresh,
    the cells and the next step's h are summed for both chains in one vector, each lane as
    DelayedStep::tapSum sums it.
*/
template <int NumTaps, bool Fresh>
struct WideDelayedCells : ScheduledLoop::DelayedCells<NumTaps, Fresh>
{
    using FormOps = WideOps;

    /** Both chains' 8 floats at `offset` of the ring step t + 1 steps before this one. */
    Z pastPair (int t, int offset) const noexcept
    {
        return join (_mm256_loadu_ps (this->past[0][t] + offset),
                     _mm256_loadu_ps (this->past[1][t] + offset));
    }

    /** The sum over NumTaps taps: taps[0] times first, then taps[t] times the ring step t + skip
        steps before this one.
    */
    Z pairSum (Z first, int skip, int offset) const noexcept
    {
        return this->template tapSum<WideOps, NumTaps> (
            first, this->taps, [&] (int t) { return pastPair (t + skip, offset); });
    }

    Z oldCells (int, int offset) const noexcept
    {
        if constexpr (Fresh)
        {
            const int at = lstm::numUnits + offset;
            return pairSum (pastPair (0, at), 1, at);
        }
        else
            return join (this->cell (0).old (offset), this->cell (1).old (offset));
    }

    void storeCells (int, int offset, Z c) const noexcept
    {
        this->cell (0).store (offset, lowHalf (c));
        this->cell (1).store (offset, highHalf (c));
    }

    void storeHidden (int, int offset, Z hNew, float* const*) const noexcept
    {
        _mm256_storeu_ps (this->current[0] + offset, lowHalf (hNew));
        _mm256_storeu_ps (this->current[1] + offset, highHalf (hNew));
        if constexpr (Fresh)
        {
            const Z formedNext = pairSum (hNew, 0, offset);
            _mm256_storeu_ps (this->next[0] + offset, lowHalf (formedNext));
            _mm256_storeu_ps (this->next[1] + offset, highHalf (formedNext));
        }
    }
};

/** activateWide for the C chains of a WideChainSums in lock step: their activations are
    independent, so each stage works on all of them and hides the others' latency. Chains 2m
    and 2m + 1 are packed in zmm vectors (lanes 0 to 7 and 8 to 15): the sigmoids run on each
    chain's input|forget sums and on the two chains' output gates in one vector, three vectors
    where the sums as they are would need four; the cell gate's tanh, the cell, the new cell's
    tanh, h and the share of the dense layer run on one vector per pair. Every lane computes
    what the one-chain loop computes for it, in the same order.
*/
template <int C, class Cells, class Between>
__attribute__ ((always_inline)) inline void activatePackedChains (const WideChainSums<C>& z,
                                                                  const lstm::KernelWeights& w,
                                                                  int group,
                                                                  const Cells& cells,
                                                                  float* const* h,
                                                                  Z* y,
                                                                  const Between& between) noexcept
{
    constexpr int pairs = C / 2;
    constexpr auto pairCount = static_cast<unsigned> (pairs);
    constexpr int sigmoids = 3 * pairs;
    Z inputs[static_cast<unsigned> (sigmoids)];
    Z cellInputs[pairCount];
    for (int m = 0; m < pairs; ++m)
    {
        const WideChainView<C> first{z, 2 * m}, second{z, 2 * m + 1};
        const Z cellOutput[2] = {first.total (1), second.total (1)};
        inputs[3 * m] = first.total (0);
        inputs[3 * m + 1] = second.total (0);
        inputs[3 * m + 2] = highHalves (cellOutput[0], cellOutput[1]);
        cellInputs[m] = lowHalves (cellOutput[0], cellOutput[1]);
    }
    WideSigmoid<sigmoids> gates;
    WideTanh<pairs> candidates;

    int pair = 0;
#pragma GCC unroll 16
    for (int s = 0; s < WideSigmoid<sigmoids>::stages; ++s)
    {
        gates.stage (s, inputs);
        if (s < WideTanh<pairs>::stages)
            candidates.stage (s, cellInputs);
        between (pair++);
        if (s == WideSigmoid<sigmoids>::stages - 1)
            between (pair++);
    }

    const int offset = group * lstm::groupSize;
    Z cellsNew[pairCount];
    for (int m = 0; m < pairs; ++m)
    {
        const Z inputGate = lowHalves (gates.result (3 * m), gates.result (3 * m + 1));
        const Z forgetGate = highHalves (gates.result (3 * m), gates.result (3 * m + 1));
        cellsNew[m] = _mm512_fmadd_ps (
            forgetGate, cells.oldCells (m, offset), _mm512_mul_ps (inputGate, candidates.result (m)));
        cells.storeCells (m, offset, cellsNew[m]);
    }
    between (pair++);
    between (pair++);

    WideTanh<pairs> squashed;
#pragma GCC unroll 16
    for (int s = 0; s < WideTanh<pairs>::stages; ++s)
    {
        squashed.stage (s, cellsNew);
        between (pair++);
        if (s == WideTanh<pairs>::stages - 1)
            between (pair++);
    }
    while (pair < pairsPerSweep)
        between (pair++);
    const V denseHalf = _mm256_loadu_ps (w.dense + offset);
    const Z dense = join (denseHalf, denseHalf);
    for (int m = 0; m < pairs; ++m)
    {
        const Z hNew = _mm512_mul_ps (gates.result (3 * m + 2), squashed.result (m));
        cells.storeHidden (m, offset, hNew, h);
        y[m] = _mm512_fmadd_ps (dense, hNew, y[m]);
    }
}

/** The kernel table's interpolate on 16-float vectors. */
void interpolateWide (const float* const* past, const float* taps, int numTaps, float* out, int n) noexcept
{
    for (int i = 0; i < n; i += 16)
    {
        Z sum = _mm512_mul_ps (splatWide (taps[0]), _mm512_loadu_ps (past[0] + i));
        for (int k = 1; k < numTaps; ++k)
            sum = _mm512_add_ps (sum, _mm512_mul_ps (splatWide (taps[k]), _mm512_loadu_ps (past[k] + i)));
        _mm512_storeu_ps (out + i, sum);
    }
}

/** The scheduled step loop of the AVX2 kernel with the gate sums on zmm. */
struct WideLoop : ChainEntries<WideLoop>
{
    /** Widest number of chains runChains is built for. */
    static constexpr int widestChains = 2;

    template <int C>
    using ChainCells = WideChainCells<C>;
    template <int NumTaps, bool Fresh>
    using DelayedCells = WideDelayedCells<NumTaps, Fresh>;
    template <int NumTaps, bool Fresh>
    using OneDelayedCells = ScheduledLoop::DelayedCells<NumTaps, Fresh>;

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
        PlainSteps<1, ScheduledLoop::ChainCells<1>> steps (&chain);
        runOne<NumInputs> (w, steps, numSamples, control);
    }

    /** The steps of one chain (PlainSteps or DelayedSteps of one chain), scheduled as
        ScheduledLoop::runOne with the gate sums on zmm.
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

        WideSums first;
        first.start<NumInputs> (w, 0, x);
#pragma GCC unroll 32
        for (int pair = 0; pair < pairsPerSweep; ++pair)
            first.add (w, 0, hPrev[0], pair);

        for (int k = 0; k < numSamples; ++k)
        {
            const auto cells = steps.beginStep (k, hPrev, hNext);
            const auto cell = cells.cell (0);
            const float sample = x[0];

            static_assert (lstm::numGroups == 5);
            V y = _mm256_setzero_ps();
            WideSums a = first, b;
            b.start<NumInputs> (w, 1, x);
            y = activateWide (
                a, w, 0, cell, hNext[0], y, WideSweep<1, pairsPerSweep, WideSums>{w, b, hPrev[0]});
            a.start<NumInputs> (w, 2, x);
            y = activateWide (
                b, w, 1, cell, hNext[0], y, WideSweep<2, pairsPerSweep, WideSums>{w, a, hPrev[0]});
            b.start<NumInputs> (w, 3, x);
            y = activateWide (
                a, w, 2, cell, hNext[0], y, WideSweep<3, pairsPerSweep, WideSums>{w, b, hPrev[0]});
            a.start<NumInputs> (w, 4, x);
            y = activateWide (
                b, w, 3, cell, hNext[0], y, WideSweep<4, pairsPerSweep, WideSums>{w, a, hPrev[0]});
            const WideSums& last = a;

            // The last group, with the next sample's first group started between its stages.
            const bool more = k + 1 < numSamples;
            x[0] = more ? steps.input (0, k + 1) : 0.0f;
            if constexpr (NumInputs == 2)
                x[1] = control (more ? k + 1 : k);
            first.start<NumInputs> (w, 0, x);
            y = activateWide (last,
                              w,
                              lastGroup,
                              cell,
                              hNext[0],
                              y,
                              WideSweep<0, pairsBeforeLastGroup, WideSums>{w, first, hNext[0]});
#pragma GCC unroll 8
            for (int pair = pairsBeforeLastGroup; pair < pairsPerSweep; ++pair)
                first.add (w, 0, hNext[0], pair);

            steps.output (0, k, (Avx2Ops::sum (y) + w.denseBias) + sample);
            steps.endStep();
        }
        steps.finish();
    }

    /** The steps of C chains in lock step: each group activated with the next group's sums
        swept between its stages, the next step's first group under the last group.
    */
    template <int C, class Steps>
    __attribute__ ((always_inline)) static void
    runSteps (const lstm::KernelWeights& w, Steps& steps, int numSteps) noexcept
    {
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

        WideChainSums<C> first;
        first.start (w, 0, x);
#pragma GCC unroll 80
        for (int slot = 0; slot < WideChainSums<C>::slotsPerGroup; ++slot)
            first.add (w, 0, hPrev, slot);

        for (int k = 0; k < numSteps; ++k)
        {
            float samples[count];
            Z y[count / 2];
            for (int c = 0; c < C; ++c)
                samples[c] = x[c];
            const auto cells = steps.beginStep (k, hPrev, hNext);
            for (auto& pairSum : y)
                pairSum = _mm512_setzero_ps();

            static_assert (lstm::numGroups == 5);
            constexpr int slots = WideChainSums<C>::slotsPerGroup;
            constexpr int slotsBeforeLastGroup = slots * lastGroup / lstm::numGroups;
            WideChainSums<C> a = first, b;
            b.start (w, 1, x);
            activatePackedChains (a, w, 0, cells, hNext, y, WideChainSweep<1, slots, C>{w, b, hPrev});
            a.start (w, 2, x);
            activatePackedChains (b, w, 1, cells, hNext, y, WideChainSweep<2, slots, C>{w, a, hPrev});
            b.start (w, 3, x);
            activatePackedChains (a, w, 2, cells, hNext, y, WideChainSweep<3, slots, C>{w, b, hPrev});
            a.start (w, 4, x);
            activatePackedChains (b, w, 3, cells, hNext, y, WideChainSweep<4, slots, C>{w, a, hPrev});
            const WideChainSums<C>& last = a;

            const bool more = k + 1 < numSteps;
            for (int c = 0; c < C; ++c)
                x[c] = more ? steps.input (c, k + 1) : 0.0f;
            first.start (w, 0, x);
            const float* const* hNew = hNext;
            activatePackedChains (last,
                                  w,
                                  lastGroup,
                                  cells,
                                  hNext,
                                  y,
                                  WideChainSweep<0, slotsBeforeLastGroup, C>{w, first, hNew});
#pragma GCC unroll 16
            for (int slot = slotsBeforeLastGroup; slot < slots; ++slot)
                first.add (w, 0, hNew, slot);

            for (int m = 0; m < C / 2; ++m)
            {
                steps.output (2 * m, k, (Avx2Ops::sum (lowHalf (y[m])) + w.denseBias) + samples[2 * m]);
                steps.output (
                    2 * m + 1, k, (Avx2Ops::sum (highHalf (y[m])) + w.denseBias) + samples[2 * m + 1]);
            }
            steps.endStep();
        }
        steps.finish();
    }
};

// The vectorised functions of the table are the AVX2 kernel's: the zmm gates compute tanh as
// a quotient of exponentials, which the rational tanh beats in relative error near zero.
const lstm::KernelTable wideKernelTable{
    &lstm::body::plain<Avx2Ops, WideLoop>,
    &lstm::body::conditioned<Avx2Ops, WideLoop>,
    &lstm::body::plainChains<Avx2Ops, WideLoop>,
    &interpolateWide,
    &delayedChains<WideLoop, 2>,
    &delayedChains<WideLoop, 1>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::exp>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::sigmoid>,
    &lstm::body::apply<Avx2Ops, &Avx2Ops::tanh>,
};
} // namespace

const lstm::KernelTable* lstm::avx512KernelTable() noexcept
{
    return &wideKernelTable;
}

#else

const lstm::KernelTable* lstm::avx512KernelTable() noexcept
{
    return nullptr;
}

#endif

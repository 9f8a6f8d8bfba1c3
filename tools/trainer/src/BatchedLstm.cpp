/*
 * Runs and differentiates a one-layer LSTM, whose output is a weighted sum of the hidden units
 * plus a bias and the input itself, for kLanes independent sequences at a time. KernelWeights::set
 * has to load the weights first. The forward pass records its input, gate activations, cells and
 * hidden states for the window; the backward pass walks that record from the last step to the
 * first and replaces the activations by their gradients, so each forward call serves one backward
 * call. The run method uses the same step code but keeps only the latest state.
 */
#include "BatchedLstm.h"

namespace vtrain
{
namespace
{
    // Register blocking: how many gate rows (forward), units (backward) and gate rows x units
    // (recurrent kernel gradient) one pass keeps in vector registers (32 with AVX-512, 16 otherwise).
    constexpr int kRowBlock = 8;
    constexpr int kUnitBlock = 8;
#if defined(__AVX512F__)
    // A tile of 4 x 4 accumulators, 4 hidden vectors and 1 gate gradient takes 21 of 32 registers;
    // the 2 x 4 tile below takes 13 of 16.
    constexpr int kOuterRows = 4;
#else
    constexpr int kOuterRows = 2;
#endif
    constexpr int kOuterUnits = 4;
    // Steps of dz kept in cache before they are folded into the recurrent kernel gradient.
    constexpr int kTimeBlock = 16;

    // Strides in floats from one time step to the next: one value per lane for signals, one row of
    // lanes per gate row, and one row of lanes per unit.
    constexpr int kStep = kLanes;
    constexpr int kGateBlock = kGates * kLanes;
    constexpr int kUnitBlockSize = kHidden * kLanes;

    // The blocked loops have no remainder handling, so a block size that does not divide its
    // dimension would run past the last row or unit.
    static_assert (kGates % kRowBlock == 0 && kHidden % kUnitBlock == 0);
    static_assert (kGates % kOuterRows == 0 && kHidden % kOuterUnits == 0);

    /** z = b + wih x + whh h for all gate rows, then the gate non-linearities in place. The pointers
        address the first lane of a vector's worth of lanes; rows are kLanes apart. */
    VTRAIN_INLINE void
    gateStep (const KernelWeights& w, const float* x, const float* hPrev, float* z) noexcept
    {
        const Vec xv = load (x);
        for (int g = 0; g < kGates; g += kRowBlock)
        {
            // The sums of a whole block stay in registers across the loop over k, so each hidden
            // value is loaded once per eight rows and z is written only when the sums are
            // complete.
            Vec acc[kRowBlock];
#pragma GCC unroll 8
            for (int r = 0; r < kRowBlock; ++r)
                acc[r] = splat (w.bias[g + r]) + splat (w.wih[g + r]) * xv;
            const float* wrow = w.whh + g * kHidden;
            for (int k = 0; k < kHidden; ++k)
            {
                const Vec hk = load (hPrev + k * kLanes);
#pragma GCC unroll 8
                for (int r = 0; r < kRowBlock; ++r)
                    acc[r] += splat (wrow[r * kHidden + k]) * hk;
            }
            // Rows 80 to 119 are the cell candidate (tanh), all others are gates (sigmoid).
            const bool candidate = g >= 2 * kHidden && g < 3 * kHidden;
#pragma GCC unroll 8
            // One choice serves the whole block, which requires kHidden to be a multiple of
            // kRowBlock: 40 is 5 x 8, so no block straddles row 80 or row 120.
            for (int r = 0; r < kRowBlock; ++r)
                store (z + (g + r) * kLanes, candidate ? vtanh (acc[r]) : vsigmoid (acc[r]));
        }
    }

    /** New cell and hidden state from the gate activations; returns the network output y. */
    VTRAIN_INLINE Vec cellStep (const KernelWeights& w,
                                const float* a,
                                const float* cPrev,
                                float* c,
                                float* tc,
                                float* h,
                                Vec x) noexcept
    {
        // The input goes straight to the output, so the hidden units only have to supply the
        // difference between output and input. In the backward pass this path needs no term, as it
        // has no weight.
        Vec y = splat (w.blin) + x;
        for (int k = 0; k < kHidden; ++k)
        {
            const Vec i = load (a + k * kLanes);
            const Vec f = load (a + (kHidden + k) * kLanes);
            const Vec g = load (a + (2 * kHidden + k) * kLanes);
            const Vec o = load (a + (3 * kHidden + k) * kLanes);
            const Vec ck = f * load (cPrev + k * kLanes) + i * g;
            const Vec tk = vtanh (ck);
            const Vec hk = o * tk;
            store (c + k * kLanes, ck);
            // Only the backward pass needs tanh(c), so run passes null here and skips the store.
            if (tc != nullptr)
                store (tc + k * kLanes, tk);
            store (h + k * kLanes, hk);
            y += splat (w.wlin[k]) * hk;
        }
        return y;
    }

    /** One forward step of all lanes. */
    VTRAIN_INLINE void step (const KernelWeights& w,
                             const float* x,
                             const float* hPrev,
                             const float* cPrev,
                             float* a,
                             float* c,
                             float* tc,
                             float* h,
                             float* y) noexcept
    {
        // Lanes never mix, so each pass shifts all pointers by the same offset and handles kWidth
        // lanes; the distance between rows remains kLanes, not kWidth.
        for (int o = 0; o < kLanes; o += kWidth)
        {
            gateStep (w, x + o, hPrev + o, a + o);
            const Vec out =
                cellStep (w, a + o, cPrev + o, c + o, tc != nullptr ? tc + o : nullptr, h + o, load (x + o));
            if (y != nullptr)
                store (y + o, out);
        }
    }
} // namespace

void KernelWeights::set (const float* p)
{
    for (int g = 0; g < kGates; ++g)
    {
        wih[g] = p[param::wih + g];
        bias[g] = p[param::bias + g];
        for (int k = 0; k < kHidden; ++k)
        {
            // Both copies must be written together: the forward pass reads whh and the backward
            // pass whhT, and if they differed the gradient would belong to another network.
            whh[g * kHidden + k] = p[param::whh + g * kHidden + k];
            whhT[k * kGates + g] = p[param::whh + g * kHidden + k];
        }
    }
    for (int k = 0; k < kHidden; ++k)
        wlin[k] = p[param::wlin + k];
    blin = p[param::blin];
}

ChunkState::ChunkState()
    : h (kUnitBlockSize)
    , c (kUnitBlockSize)
{
}

void ChunkState::reset() noexcept
{
    h.clear();
    c.clear();
}

// All working memory is allocated here, so the noexcept passes never allocate. The extra entry in
// cells and hidden lets step t read entry t and write entry t + 1, with no special case for the
// first step.
BatchedLstm::BatchedLstm (int maxWindow)
    : capacity (maxWindow)
    , xs (size_t (maxWindow) * kStep)
    , gates (size_t (maxWindow) * kGateBlock)
    , cells (size_t (maxWindow + 1) * kUnitBlockSize)
    , tanhCell (size_t (maxWindow) * kUnitBlockSize)
    , hidden (size_t (maxWindow + 1) * kUnitBlockSize)
    , dh (kUnitBlockSize)
    , dc (kUnitBlockSize)
    , accWhh (size_t (kGates) * kHidden * kLanes)
    , accGate (kGateBlock)
    , accWih (kGateBlock)
    , accWlin (kUnitBlockSize)
    , accBlin (kLanes)
{
}

// The length is not bound by maxWindow, since no history is stored. A null y advances the state
// without writing output; n of 0 leaves the state as it is.
void BatchedLstm::run (const KernelWeights& w, ChunkState& state, const float* x, float* y, int n) noexcept
{
    alignas (64) float a[kGateBlock];
    alignas (64) float hNext[kUnitBlockSize];
    alignas (64) float cNext[kUnitBlockSize];
    for (int t = 0; t < n; ++t)
    {
        step (w,
              x + t * kStep,
              state.h.data(),
              state.c.data(),
              a,
              cNext,
              nullptr,
              hNext,
              y != nullptr ? y + t * kStep : nullptr);
        std::memcpy (state.h.data(), hNext, sizeof hNext);
        std::memcpy (state.c.data(), cNext, sizeof cNext);
    }
}

void BatchedLstm::forward (
    const KernelWeights& w, ChunkState& state, const float* x, float* y, int n) noexcept
{
    // A longer request is cut to the capacity: only the first `capacity` samples are computed, the
    // state advances by that many, and the rest of y is left untouched. The backward pass uses
    // this length too.
    length = n < capacity ? n : capacity;
    // Kept because the gradient of wih needs the input again, and backward is not given x.
    std::memcpy (xs.data(), x, sizeof (float) * size_t (length) * kStep);
    std::memcpy (hidden.data(), state.h.data(), sizeof (float) * kUnitBlockSize);
    std::memcpy (cells.data(), state.c.data(), sizeof (float) * kUnitBlockSize);
    for (int t = 0; t < length; ++t)
        step (w,
              x + t * kStep,
              hidden.data() + size_t (t) * kUnitBlockSize,
              cells.data() + size_t (t) * kUnitBlockSize,
              gates.data() + size_t (t) * kGateBlock,
              cells.data() + size_t (t + 1) * kUnitBlockSize,
              tanhCell.data() + size_t (t) * kUnitBlockSize,
              hidden.data() + size_t (t + 1) * kUnitBlockSize,
              y + t * kStep);
    std::memcpy (
        state.h.data(), hidden.data() + size_t (length) * kUnitBlockSize, sizeof (float) * kUnitBlockSize);
    std::memcpy (
        state.c.data(), cells.data() + size_t (length) * kUnitBlockSize, sizeof (float) * kUnitBlockSize);
}

// Needs the same weights that forward used. Sums are held per lane in float for the window and
// reduced into the double gradient only at the end.
void BatchedLstm::backward (const KernelWeights& w, const float* dy, double* gradient) noexcept
{
    // Zero dh and dc state that nothing after the window's last step contributes to the loss.
    dh.clear();
    dc.clear();
    accWhh.clear();
    accGate.clear();
    accWih.clear();
    accWlin.clear();
    accBlin.clear();

    // Folds the gate gradients of steps [t0, t1) into the recurrent kernel gradient:
    // dWhh[g][k] += dz_t[g] * h_(t-1)[k], lane by lane.
    auto foldRecurrent = [this] (int t0, int t1) noexcept
    {
        for (int o = 0; o < kLanes; o += kWidth)
            for (int g = 0; g < kGates; g += kOuterRows)
                for (int k = 0; k < kHidden; k += kOuterUnits)
                {
                    // The tile's sums are loaded and stored once per time block instead of once
                    // per step, which spares most of the memory traffic to the large accWhh array.
                    float* accRow = accWhh.data() + size_t (g * kHidden + k) * kLanes + o;
                    Vec acc[kOuterRows][kOuterUnits];
#pragma GCC unroll 4
                    for (int r = 0; r < kOuterRows; ++r)
#pragma GCC unroll 4
                        for (int u = 0; u < kOuterUnits; ++u)
                            acc[r][u] = load (accRow + (r * kHidden + u) * kLanes);
                    for (int t = t0; t < t1; ++t)
                    {
                        const float* dz = gates.data() + size_t (t) * kGateBlock + g * kLanes + o;
                        // Entry t of hidden is the state before step t, because entry 0 holds the
                        // starting state.
                        const float* hp = hidden.data() + size_t (t) * kUnitBlockSize + k * kLanes + o;
                        Vec hv[kOuterUnits];
#pragma GCC unroll 4
                        for (int u = 0; u < kOuterUnits; ++u)
                            hv[u] = load (hp + u * kLanes);
#pragma GCC unroll 4
                        for (int r = 0; r < kOuterRows; ++r)
                        {
                            const Vec dzr = load (dz + r * kLanes);
#pragma GCC unroll 4
                            for (int u = 0; u < kOuterUnits; ++u)
                                acc[r][u] += dzr * hv[u];
                        }
                    }
#pragma GCC unroll 4
                    for (int r = 0; r < kOuterRows; ++r)
#pragma GCC unroll 4
                        for (int u = 0; u < kOuterUnits; ++u)
                            store (accRow + (r * kHidden + u) * kLanes, acc[r][u]);
                }
    };

    int blockEnd = length;
    for (int t = length - 1; t >= 0; --t)
    {
        for (int o = 0; o < kLanes; o += kWidth)
        {
            float* a = gates.data() + size_t (t) * kGateBlock + o;
            const float* cPrev = cells.data() + size_t (t) * kUnitBlockSize + o;
            const float* tc = tanhCell.data() + size_t (t) * kUnitBlockSize + o;
            // Offset by one against cPrev: the hidden state produced by step t is in entry t + 1,
            // while the cell it started from is in entry t.
            const float* h = hidden.data() + size_t (t + 1) * kUnitBlockSize + o;
            float* dhRow = dh.data() + o;
            float* dcRow = dc.data() + o;
            const Vec dyt = load (dy + t * kStep + o);
            const Vec xt = load (xs.data() + t * kStep + o);

            store (accBlin.data() + o, load (accBlin.data() + o) + dyt);
            for (int k = 0; k < kHidden; ++k)
            {
                // All four activations of the unit are read before any is stored, since their
                // gradients go into the same places.
                const Vec i = load (a + k * kLanes);
                const Vec f = load (a + (kHidden + k) * kLanes);
                const Vec g = load (a + (2 * kHidden + k) * kLanes);
                const Vec og = load (a + (3 * kHidden + k) * kLanes);
                const Vec tk = load (tc + k * kLanes);
                // The hidden state reaches the loss through this step's output and through the
                // gates of step t + 1; dhRow holds the second part.
                const Vec dhk = splat (w.wlin[k]) * dyt + load (dhRow + k * kLanes);
                // The cell acts through this step's hidden state and through the next cell; dcRow
                // already includes the next step's forget gate.
                const Vec dck = dhk * og * (1.0f - tk * tk) + load (dcRow + k * kLanes);
                store (dcRow + k * kLanes, dck * f);
                // The slopes come from the stored activations: i * (1 - i) for a sigmoid, so 0.8
                // gives 0.16, and 1 - g * g for the tanh candidate.
                store (a + k * kLanes, dck * g * i * (1.0f - i));
                store (a + (kHidden + k) * kLanes, dck * load (cPrev + k * kLanes) * f * (1.0f - f));
                store (a + (2 * kHidden + k) * kLanes, dck * i * (1.0f - g * g));
                store (a + (3 * kHidden + k) * kLanes, dhk * tk * og * (1.0f - og));
                float* wl = accWlin.data() + k * kLanes + o;
                store (wl, load (wl) + dyt * load (h + k * kLanes));
            }
            for (int g = 0; g < kGates; ++g)
            {
                const Vec dz = load (a + g * kLanes);
                float* bg = accGate.data() + g * kLanes + o;
                float* wi = accWih.data() + g * kLanes + o;
                store (bg, load (bg) + dz);
                store (wi, load (wi) + dz * xt);
            }
            // dh for step t - 1: whh^T dz.
            for (int k = 0; k < kHidden; k += kUnitBlock)
            {
                // Overwriting dhRow is allowed only now, after the unit loop above has read every
                // value that came from step t + 1.
                Vec acc[kUnitBlock];
#pragma GCC unroll 8
                for (int u = 0; u < kUnitBlock; ++u)
                    acc[u] = Vec{};
                const float* wcol = w.whhT + k * kGates;
                for (int g = 0; g < kGates; ++g)
                {
                    const Vec dz = load (a + g * kLanes);
#pragma GCC unroll 8
                    for (int u = 0; u < kUnitBlock; ++u)
                        acc[u] += splat (wcol[u * kGates + g]) * dz;
                }
#pragma GCC unroll 8
                for (int u = 0; u < kUnitBlock; ++u)
                    store (dhRow + (k + u) * kLanes, acc[u]);
            }
        }
        // The gate entries from t to blockEnd now all hold gradients, so they can be folded. A
        // length of 40 folds [32, 40), [16, 32) and [0, 16); t = 0 always passes the test, so no
        // step is left over.
        if (t % kTimeBlock == 0)
        {
            foldRecurrent (t, blockEnd);
            blockEnd = t;
        }
    }

    // Lanes are added, not averaged, so any division by lane count or window length must already
    // be in dy.
    for (int g = 0; g < kGates; ++g)
    {
        gradient[param::wih + g] += laneSum (accWih.data() + g * kLanes);
        gradient[param::bias + g] += laneSum (accGate.data() + g * kLanes);
        for (int k = 0; k < kHidden; ++k)
            gradient[param::whh + g * kHidden + k] +=
                laneSum (accWhh.data() + size_t (g * kHidden + k) * kLanes);
    }
    for (int k = 0; k < kHidden; ++k)
        gradient[param::wlin + k] += laneSum (accWlin.data() + k * kLanes);
    gradient[param::blin] += laneSum (accBlin.data());
}
} // namespace vtrain

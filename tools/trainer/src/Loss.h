#pragma once

#include "Simd.h"

#include <vector>

namespace vtrain
{
/** How the loss weighs the sequences of a batch against each other.

    pooled: one error-to-signal ratio over the whole batch, so loud sequences outweigh quiet ones.
    perSegment: every sequence's error is divided by its own segment's signal power, so a quiet
    passage counts as much as a loud one.
    mixed: the sum of the two: the loud segments keep the weight the pooled loss gives them, and a
    quiet one never counts less than its share of the perSegment loss. */
enum class LossKind
{
    pooled,
    perSegment,
    mixed
};

/** The name the command line gives a loss: "pooled", "segment" or "mixed". */
inline const char* lossName (LossKind kind) noexcept
{
    switch (kind)
    {
        case LossKind::pooled:
            return "pooled";
        case LossKind::perSegment:
            return "segment";
        case LossKind::mixed:
            return "mixed";
    }
    return "unknown";
}

/** The training loss of one window over a whole batch: the error-to-signal ratio of the
    pre-emphasised signals plus the DC error,

        pooled:      ESR = sum (p(y) - p(yhat))^2 / sum p(y)^2,
                     DC  = mean over sequences of (mean over t of (y - yhat))^2 / mean y^2,
        perSegment:  ESR = mean over sequences b of sum_t (p(y) - p(yhat))^2 / ((n - 1) P_b),
                     DC  = mean over sequences b of (mean over t of (y - yhat))^2 / Q_b,
        mixed:       the sum of both,

    with p(s)[t] = s[t] - a s[t-1] for t >= 1, and P_b, Q_b the mean of p(y)^2 and of y^2 over the
    counted part of sequence b's whole segment (at least the floor), so the windows of one segment
    share one scale.

    The scales depend on the targets only, so they are computed for the whole batch before any chunk
    runs, and each chunk can then work out its share of the loss and its gradient alone. */
struct LossScale
{
    float preEmphasis = 0.85f;
    double esrDenominator = 1.0; // pooled: sum over the batch of p(y)^2, plus a tiny floor
    double dcDenominator = 1.0;  // pooled: mean over the batch of y^2, plus a tiny floor
    int sequences = 1;           // sequences in the whole batch

    /** perSegment and mixed: the factors of each sequence's squared error sum and squared mean
        error, indexed [chunk * kLanes + lane]; empty for the pooled loss. */
    std::vector<double> esrWeights, dcWeights;
};

/** Chunk shares of the loss terms. */
struct LossParts
{
    double esr = 0.0;
    double dc = 0.0;

    LossParts& operator+= (const LossParts& o)
    {
        esr += o.esr;
        dc += o.dc;
        return *this;
    }
    double loss() const { return esr + dc; }
};

/** Adds one chunk's targets (n steps of kLanes lanes, lanes with laneActive false skipped) to the
    sums that give the pooled scale's denominators. */
struct LossScaleBuilder
{
    void add (const float* y, int n, float preEmphasis, const bool* laneActive = nullptr);
    LossScale finish (float preEmphasis) const;

    double preEmphasisEnergy = 0.0;
    double energy = 0.0;
    long long samples = 0;
    int sequences = 0;
};

/** Signal power of every sequence of a batch over its segment's counted part: mean p(y)^2 and mean
    y^2, indexed [chunk * kLanes + lane]. */
struct SegmentPowers
{
    std::vector<double> preEmphasised, plain;

    /** Measures kLanes sequences of one chunk (n steps, [t][lane]) and appends them. */
    void add (const float* y, int n, float preEmphasis);
};

/** The perSegment scale of a window of n samples. A segment's power counts as at least `floor`
    (mean square), so near-silent segments do not take over the loss. With `pooled` (the pooled
    scale of the same window) the weights are those of the mixed loss. */
LossScale segmentScale (
    const SegmentPowers& powers, int n, float preEmphasis, double floor, const LossScale* pooled = nullptr);

/** The chunk's share of the loss for n steps of outputs yhat against targets y; when dy is not null,
    also writes d loss / d yhat for every sample. `chunk` is the chunk's index in the batch (it picks
    the perSegment weights). */
LossParts
chunkLoss (const float* yhat, const float* y, int n, const LossScale& scale, float* dy, int chunk = 0);
} // namespace vtrain

#pragma once

#include "Simd.h"

namespace vtrain
{
/** The training loss of one window over a whole batch: the error-to-signal ratio of the
    pre-emphasised signals plus the DC error,

        ESR = sum (p(y) - p(yhat))^2 / sum p(y)^2,   p(s)[t] = s[t] - a s[t-1] for t >= 1,
        DC  = mean over sequences of (mean over t of (y - yhat))^2 / mean y^2.

    The denominators depend on the targets only, so they are computed for the whole batch before any
    chunk runs, and each chunk can then work out its share of the loss and its gradient alone. */
struct LossScale
{
    float preEmphasis = 0.85f;
    double esrDenominator = 1.0; // sum over the batch of p(y)^2, plus a tiny floor
    double dcDenominator = 1.0;  // mean over the batch of y^2, plus a tiny floor
    int sequences = 1;           // sequences in the whole batch
};

/** Chunk shares of the two sums whose ratios make the loss. */
struct LossParts
{
    double esrNumerator = 0.0;
    double dcNumerator = 0.0; // sum over sequences of their squared mean error

    LossParts& operator+= (const LossParts& o)
    {
        esrNumerator += o.esrNumerator;
        dcNumerator += o.dcNumerator;
        return *this;
    }
    double esr (const LossScale& s) const { return esrNumerator / s.esrDenominator; }
    double dc (const LossScale& s) const { return dcNumerator / s.sequences / s.dcDenominator; }
    double loss (const LossScale& s) const { return esr (s) + dc (s); }
};

/** Adds one chunk's targets (n steps of kLanes lanes, lanes with laneActive false skipped) to the
    sums that give the scale's denominators. */
struct LossScaleBuilder
{
    void add (const float* y, int n, float preEmphasis, const bool* laneActive = nullptr);
    LossScale finish (float preEmphasis) const;

    double preEmphasisEnergy = 0.0;
    double energy = 0.0;
    long long samples = 0;
    int sequences = 0;
};

/** The chunk's share of the loss for n steps of outputs yhat against targets y; when dy is not null,
    also writes d loss / d yhat for every sample. */
LossParts chunkLoss (const float* yhat, const float* y, int n, const LossScale& scale, float* dy);
} // namespace vtrain

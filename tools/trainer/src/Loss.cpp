/*
 * Computes the training loss of a window and its gradient, one chunk of kLanes interleaved
 * sequences at a time. The scale has to be settled before chunkLoss runs: LossScaleBuilder sums
 * the targets of the whole window for the pooled loss, while SegmentPowers and segmentScale turn
 * per-sequence powers into one weight per sequence. chunkLoss then reads the scale without
 * changing it, so chunks can run in parallel and their LossParts add up to the batch loss.
 */
#include "Loss.h"

#include <algorithm>

namespace vtrain
{
namespace
{
    // Keeps the pooled denominators above zero when every target sample is silent.
    constexpr double kFloor = 1e-12;
}

void LossScaleBuilder::add (const float* y, int n, float a, const bool* laneActive)
{
    for (int b = 0; b < kLanes; ++b)
    {
        if (laneActive != nullptr && !laneActive[b])
            continue;
        ++sequences;
        for (int t = 0; t < n; ++t)
        {
            const double v = y[t * kLanes + b];
            energy += v * v;
            // The first step has no predecessor in the window, so n steps give n - 1
            // pre-emphasised values.
            if (t > 0)
            {
                const double p = v - double (a) * y[(t - 1) * kLanes + b];
                preEmphasisEnergy += p * p;
            }
        }
        samples += n;
    }
}

LossScale LossScaleBuilder::finish (float a) const
{
    LossScale s;
    s.preEmphasis = a;
    s.esrDenominator = preEmphasisEnergy + kFloor;
    s.dcDenominator = (samples > 0 ? energy / double (samples) : 0.0) + kFloor;
    s.sequences = sequences > 0 ? sequences : 1;
    return s;
}

void SegmentPowers::add (const float* y, int n, float a)
{
    for (int b = 0; b < kLanes; ++b)
    {
        double energy = 0.0, pre = 0.0;
        for (int t = 0; t < n; ++t)
        {
            const double v = y[t * kLanes + b];
            energy += v * v;
            if (t > 0)
            {
                const double p = v - double (a) * y[(t - 1) * kLanes + b];
                pre += p * p;
            }
        }
        plain.push_back (n > 0 ? energy / n : 0.0);
        // Divides by n - 1 because step 0 adds nothing to pre; a single step gives power 0, which
        // segmentScale raises to its floor.
        preEmphasised.push_back (n > 1 ? pre / (n - 1) : 0.0);
    }
}

LossScale segmentScale (const SegmentPowers& powers, int n, float a, double floor, const LossScale* pooled)
{
    LossScale s;
    s.preEmphasis = a;
    s.sequences = int (powers.plain.size());
    const double count = std::max (1, s.sequences);
    const double pooledEsr = pooled != nullptr ? 1.0 / pooled->esrDenominator : 0.0;
    const double pooledDc = pooled != nullptr ? 1.0 / (pooled->sequences * pooled->dcDenominator) : 0.0;
    for (size_t b = 0; b < powers.plain.size(); ++b)
    {
        // Adding the two weights lets one pass over the squared errors yield the sum of both
        // losses.
        s.esrWeights.push_back (pooledEsr +
                                1.0 / (count * double (n - 1) * std::max (powers.preEmphasised[b], floor)));
        s.dcWeights.push_back (pooledDc + 1.0 / (count * std::max (powers.plain[b], floor)));
    }
    return s;
}

LossParts chunkLoss (const float* yhat, const float* y, int n, const LossScale& s, float* dy, int chunk)
{
    LossParts parts;
    const double a = s.preEmphasis;
    const bool weighted = !s.esrWeights.empty();
    std::vector<double> p (size_t (n) + 1);
    for (int b = 0; b < kLanes; ++b)
    {
        const size_t sequence = size_t (chunk) * kLanes + size_t (b);
        const double esrWeight = weighted ? s.esrWeights[sequence] : 1.0 / s.esrDenominator;
        const double dcWeight = weighted ? s.dcWeights[sequence] : 1.0 / (s.sequences * s.dcDenominator);
        double errorSum = 0.0, squares = 0.0;
        p[0] = 0.0;
        for (int t = 0; t < n; ++t)
        {
            const double e = double (yhat[t * kLanes + b]) - y[t * kLanes + b];
            // Summed as target minus output, hence the minus sign in dcGrad.
            errorSum -= e;
            if (t > 0)
            {
                const double ePrev = double (yhat[(t - 1) * kLanes + b]) - y[(t - 1) * kLanes + b];
                p[t] = e - a * ePrev;
                squares += p[t] * p[t];
            }
        }
        p[n] = 0.0;
        const double mean = errorSum / n;
        parts.esr += esrWeight * squares;
        parts.dc += dcWeight * mean * mean;
        if (dy != nullptr)
        {
            const double esrScale = 2.0 * esrWeight;
            const double dcGrad = -2.0 * mean * dcWeight / double (n);
            for (int t = 0; t < n; ++t)
            {
                // The error e[t] enters p[t] and, times -a, p[t + 1]. The last step has no
                // successor, and p[0] is 0, so step 0 receives only the second part.
                const double next = t + 1 < n ? p[t + 1] : 0.0;
                dy[t * kLanes + b] = float (esrScale * (p[t] - a * next) + dcGrad);
            }
        }
    }
    return parts;
}
} // namespace vtrain

#include "Loss.h"

#include <vector>

namespace vtrain
{
namespace
{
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

LossParts chunkLoss (const float* yhat, const float* y, int n, const LossScale& s, float* dy)
{
    LossParts parts;
    const double a = s.preEmphasis;
    std::vector<double> p (size_t (n) + 1);
    for (int b = 0; b < kLanes; ++b)
    {
        double errorSum = 0.0;
        p[0] = 0.0;
        for (int t = 0; t < n; ++t)
        {
            const double e = double (yhat[t * kLanes + b]) - y[t * kLanes + b];
            errorSum -= e;
            if (t > 0)
            {
                const double ePrev = double (yhat[(t - 1) * kLanes + b]) - y[(t - 1) * kLanes + b];
                p[t] = e - a * ePrev;
                parts.esrNumerator += p[t] * p[t];
            }
        }
        p[n] = 0.0;
        const double mean = errorSum / n;
        parts.dcNumerator += mean * mean;
        if (dy != nullptr)
        {
            const double esrScale = 2.0 / s.esrDenominator;
            const double dcGrad = -2.0 * mean / (double (n) * s.sequences * s.dcDenominator);
            for (int t = 0; t < n; ++t)
            {
                const double next = t + 1 < n ? p[t + 1] : 0.0;
                dy[t * kLanes + b] = float (esrScale * (p[t] - a * next) + dcGrad);
            }
        }
    }
    return parts;
}
} // namespace vtrain

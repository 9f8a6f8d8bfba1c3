// The two losses of one window: their gradients against finite differences, and how each weighs
// sequences of different levels.

#include "Loss.h"
#include "Trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vtrain;

namespace
{
constexpr int kSteps = 48;
constexpr float kA = 0.85f;

/** One chunk of targets and outputs, [t][lane]; lane b sits at level[b] with an error of
    error[b] x level[b] (10 % without `error`). */
struct Window
{
    std::vector<float> y, yhat;
};

Window window (const std::vector<float>& level, unsigned seed, const std::vector<float>& error = {})
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 1.0f);
    Window w;
    w.y.resize (size_t (kSteps) * kLanes);
    w.yhat.resize (w.y.size());
    for (int t = 0; t < kSteps; ++t)
        for (int b = 0; b < kLanes; ++b)
        {
            const float y = level[size_t (b)] * std::sin (0.3f * float (t) + float (b));
            w.y[size_t (t * kLanes + b)] = y;
            const float relative = error.empty() ? 0.1f : error[size_t (b)];
            w.yhat[size_t (t * kLanes + b)] = y + relative * level[size_t (b)] * noise (rng);
        }
    return w;
}

LossScale scaleFor (LossKind kind, const Window& w, double floor)
{
    if (kind == LossKind::pooled)
    {
        LossScaleBuilder builder;
        builder.add (w.y.data(), kSteps, kA);
        return builder.finish (kA);
    }
    SegmentPowers powers;
    powers.add (w.y.data(), kSteps, kA);
    if (kind == LossKind::mixed)
    {
        const LossScale pooled = scaleFor (LossKind::pooled, w, floor);
        return segmentScale (powers, kSteps, kA, floor, &pooled);
    }
    return segmentScale (powers, kSteps, kA, floor);
}

std::vector<float> levels (float quiet, float loud)
{
    std::vector<float> l (kLanes);
    for (int b = 0; b < kLanes; ++b)
        l[size_t (b)] = b % 2 == 0 ? quiet : loud;
    return l;
}
} // namespace

TEST (Loss, GradientMatchesFiniteDifferences)
{
    struct Case
    {
        LossKind kind;
        float quiet, loud;
        double floor;
    };
    for (const auto& c : {Case{LossKind::pooled, 0.01f, 1.0f, 0.0},
                          Case{LossKind::perSegment, 0.01f, 1.0f, 1e-9},
                          Case{LossKind::perSegment, 0.0f, 1.0f, 1e-3}, // a silent lane at the floor
                          Case{LossKind::mixed, 0.01f, 1.0f, 1e-3}})
    {
        SCOPED_TRACE (int (c.kind));
        Window w = window (levels (c.quiet, c.loud), 3);
        for (int b = 0; b < kLanes; b += 2)
            w.yhat[size_t (5 * kLanes + b)] += 0.002f; // an error on the silent lanes too
        const LossScale scale = scaleFor (c.kind, w, c.floor);
        std::vector<float> dy (w.y.size());
        const double loss = chunkLoss (w.yhat.data(), w.y.data(), kSteps, scale, dy.data()).loss();
        ASSERT_GT (loss, 0.0);
        double largest = 0.0;
        for (float g : dy)
            largest = std::max (largest, double (std::abs (g)));
        for (size_t i = 0; i < dy.size(); i += 7)
        {
            // A step that is exact in float, small against every output.
            const float h = 1.0f / 4096.0f * std::max (1e-2f, std::abs (w.yhat[i]));
            Window plus = w, minus = w;
            plus.yhat[i] += h;
            minus.yhat[i] -= h;
            const double numeric =
                (chunkLoss (plus.yhat.data(), w.y.data(), kSteps, scale, nullptr).loss() -
                 chunkLoss (minus.yhat.data(), w.y.data(), kSteps, scale, nullptr).loss()) /
                (double (plus.yhat[i]) - double (minus.yhat[i]));
            EXPECT_NEAR (dy[i], numeric, 1e-3 * largest + 1e-4 * std::abs (numeric)) << "sample " << i;
        }
    }
}

TEST (Loss, PerSegmentWeighsQuietAndLoudSequencesAlike)
{
    // The same relative error on every lane, half of them 40 dB quieter.
    const Window w = window (levels (0.01f, 1.0f), 5);
    const Window allLoud = window (levels (1.0f, 1.0f), 5);
    const auto loss = [] (LossKind kind, const Window& x)
    { return chunkLoss (x.yhat.data(), x.y.data(), kSteps, scaleFor (kind, x, 1e-9), nullptr); };

    // Per segment: each lane's own error-to-signal ratio, averaged, whatever its level.
    const LossParts mixed = loss (LossKind::perSegment, w);
    EXPECT_NEAR (mixed.esr, loss (LossKind::perSegment, allLoud).esr, 1e-6 * mixed.esr);
    double mean = 0.0;
    for (int b = 0; b < kLanes; ++b)
    {
        double num = 0.0, den = 0.0;
        for (int t = 1; t < kSteps; ++t)
        {
            const auto at = [&] (const std::vector<float>& s, int k)
            { return double (s[size_t (k * kLanes + b)]); };
            const double e = (at (w.yhat, t) - at (w.y, t)) - kA * (at (w.yhat, t - 1) - at (w.y, t - 1));
            const double p = at (w.y, t) - kA * at (w.y, t - 1);
            num += e * e;
            den += p * p;
        }
        mean += num / den / kLanes;
    }
    EXPECT_NEAR (mixed.esr, mean, 1e-9 * mean);

    // Ten times the relative error on the quiet lanes: per segment the loss grows about 50-fold
    // (half the lanes 100 times worse); pooled it hardly moves, as the quiet lanes hardly count.
    const Window worseQuiet = window (levels (0.01f, 1.0f), 5, levels (1.0f, 0.1f));
    EXPECT_NEAR (loss (LossKind::perSegment, worseQuiet).esr / mixed.esr, 50.5, 5.0);
    EXPECT_NEAR (loss (LossKind::pooled, worseQuiet).esr / loss (LossKind::pooled, w).esr, 1.0, 0.02);

    // Mixed: the sum of the two.
    const double sum =
        loss (LossKind::pooled, worseQuiet).loss() + loss (LossKind::perSegment, worseQuiet).loss();
    EXPECT_NEAR (loss (LossKind::mixed, worseQuiet).loss(), sum, 1e-9 * sum);

    // Below the floor a lane counts as if it had the floor's power.
    const Window silentish = window (levels (1e-5f, 1.0f), 5);
    EXPECT_LT (loss (LossKind::perSegment, silentish).esr, 1.0);
    EXPECT_LT (chunkLoss (silentish.yhat.data(),
                          silentish.y.data(),
                          kSteps,
                          scaleFor (LossKind::perSegment, silentish, 1e-4),
                          nullptr)
                   .esr,
               0.6 * mixed.esr);
}

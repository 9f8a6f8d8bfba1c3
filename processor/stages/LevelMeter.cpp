/*
 * Measures the RMS of up to two channels per block and moves each smoothed level one step toward
 * it; the two levels are the only state, and the getters scale them.
 */
#include "LevelMeter.h"

#include <cmath>

namespace
{
/** The RMS of one channel, summed in double as AudioBuffer::getRMSLevel does. */
float rmsOf (const float* data, int n) noexcept
{
    double sum = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const auto sample = data[i];
        sum += sample * sample;
    }

    return static_cast<float> (std::sqrt (sum / n));
}
} // namespace

void LevelMeter::reset() noexcept
{
    smoothedLevelLeft = 0.0f;
    smoothedLevelRight = 0.0f;
}

void LevelMeter::process (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    const auto n = (int) block.getNumSamples();
    const auto channels = block.getNumChannels();
    auto rmsLeft = 0.0f;
    auto rmsRight = 0.0f;

    // rmsOf divides by the sample count, so an empty block must not reach it: 0 / 0 would give
    // NaN.
    if (n > 0 && channels > 0)
    {
        rmsLeft = rmsOf (block.getChannelPointer (0), n);
        rmsRight = channels >= 2 ? rmsOf (block.getChannelPointer (1), n) : rmsLeft;
    }

    smoothedLevelLeft = smooth (smoothedLevelLeft, rmsLeft);
    smoothedLevelRight = smooth (smoothedLevelRight, rmsRight);
}

void LevelMeter::recoverIfNotFinite() noexcept
{
    // Each level feeds back into its own next step, so a NaN would never fade out. The sides are
    // checked separately, and a finite one keeps its value.
    for (auto* smoothed : {&smoothedLevelLeft, &smoothedLevelRight})
        if (!std::isfinite (*smoothed))
            *smoothed = 0.0f;
}

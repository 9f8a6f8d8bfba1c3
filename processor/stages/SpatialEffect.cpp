#include "SpatialEffect.h"

using Design = juce::dsp::IIR::ArrayCoefficients<float>;
using Coefficients = juce::dsp::IIR::Coefficients<float>;

void SpatialEffect::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    // Every filter gets its own second-order coefficient object now, so that the per-block
    // designs only overwrite values and never change a filter's order (which would reallocate).
    for (auto* filter : allFilters())
        filter->coefficients =
            new Coefficients (Design::makeAllPass (sampleRate > 0 ? sampleRate : 44100.0, 1000.0f));

    if (sampleRate > 0)
        design (0.0f);

    reset();
    spatialScratch.setSize (2, (int) spec.maximumBlockSize);
}

void SpatialEffect::reset() noexcept
{
    for (auto* filter : allFilters())
        filter->reset();
}

void SpatialEffect::design (float w) noexcept
{
    constexpr auto butterworthQ = 0.70710678f;
    *spatialShelfLeft.coefficients =
        Design::makeLowShelf (sampleRate, 150.0f, 0.7f, juce::Decibels::decibelsToGain (1.5f * w));
    *spatialShelfRight.coefficients =
        Design::makeLowShelf (sampleRate, 150.0f, 0.7f, juce::Decibels::decibelsToGain (0.75f * w));
    *spatialAllPassLeft.coefficients = Design::makeAllPass (sampleRate, 800.0f, butterworthQ);
    *spatialAllPassRight.coefficients = Design::makeAllPass (sampleRate, 1000.0f, butterworthQ);
    *crossFeedLowPassLeft.coefficients = Design::makeLowPass (sampleRate, 2000.0f, butterworthQ);
    *crossFeedLowPassRight.coefficients = Design::makeLowPass (sampleRate, 2000.0f, butterworthQ);
}

void SpatialEffect::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() < 2)
        return;

    const auto w = width;
    const auto numSamples = juce::jmin ((int) block.getNumSamples(), spatialScratch.getNumSamples());
    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    if (w <= 0.0f)
    {
        const auto a = -w;

        if (a > 0.0f)
        {
            for (int i = 0; i < numSamples; ++i)
            {
                const auto m = (left[i] + right[i]) * 0.5f;
                left[i] = left[i] + (m - left[i]) * a;
                right[i] = right[i] + (m - right[i]) * a;
            }
        }

        return;
    }

    if (sampleRate > 0)
        design (w);

    spatialScratch.copyFrom (0, 0, left, numSamples);
    spatialScratch.copyFrom (1, 0, right, numSamples);
    const auto* scratchLeft = spatialScratch.getReadPointer (0);
    const auto* scratchRight = spatialScratch.getReadPointer (1);

    const auto c = 0.15f * w;

    for (int i = 0; i < numSamples; ++i)
    {
        const auto a = spatialShelfLeft.processSample (left[i]);
        const auto b = spatialShelfRight.processSample (right[i]);
        const auto a2 = spatialAllPassLeft.processSample (a);
        const auto b2 = spatialAllPassRight.processSample (b);
        const auto x = crossFeedLowPassLeft.processSample (scratchRight[i]);
        const auto y = crossFeedLowPassRight.processSample (scratchLeft[i]);
        left[i] = a2 + c * x;
        right[i] = b2 + c * y;
    }
}

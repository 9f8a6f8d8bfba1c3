#include "SpatialEffect.h"

using Design = juce::dsp::IIR::ArrayCoefficients<float>;
using Coefficients = juce::dsp::IIR::Coefficients<float>;

void SpatialEffect::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    // Every filter gets its own second-order coefficient object now, so that the per-block
    // designs, of the same order, only overwrite its values and allocate nothing.
    for (auto& filterDesign : designs)
        filterDesign =
            new Coefficients (Design::makeAllPass (sampleRate > 0 ? sampleRate : 44100.0, 1000.0f));

    if (sampleRate > 0)
        design (0.0f);

    reset();
    spatialScratch.setSize (2, (int) spec.maximumBlockSize);
    wetStep = sampleRate > 0 ? (float) (1.0 / (crossfadeSeconds * sampleRate)) : 1.0f;
    crossFeedGain.reset (sampleRate > 0 ? sampleRate : 44100.0, crossfadeSeconds);
}

void SpatialEffect::reset() noexcept
{
    states = {};

    startsAtTarget = true;
}

void SpatialEffect::design (float w) noexcept
{
    designedWidth = w;
    constexpr auto butterworthQ = 0.70710678f;
    *designs[shelfLeft] =
        Design::makeLowShelf (sampleRate, 150.0f, 0.7f, juce::Decibels::decibelsToGain (1.5f * w));
    *designs[shelfRight] =
        Design::makeLowShelf (sampleRate, 150.0f, 0.7f, juce::Decibels::decibelsToGain (0.75f * w));
    *designs[allPassLeft] = Design::makeAllPass (sampleRate, 800.0f, butterworthQ);
    *designs[allPassRight] = Design::makeAllPass (sampleRate, 1000.0f, butterworthQ);
    *designs[crossFeedLeft] = Design::makeLowPass (sampleRate, 2000.0f, butterworthQ);
    *designs[crossFeedRight] = Design::makeLowPass (sampleRate, 2000.0f, butterworthQ);
}

void SpatialEffect::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (block.getNumChannels() < 2 || sampleRate <= 0)
        return;

    const auto w = width;
    const auto widening = w > 0.0f;
    const auto numSamples = juce::jmin ((int) block.getNumSamples(), spatialScratch.getNumSamples());
    auto* left = block.getChannelPointer (0);
    auto* right = block.getChannelPointer (1);

    const auto target = widening ? 1.0f : 0.0f;

    const auto c = widening ? 0.15f * w : 0.0f;

    if (startsAtTarget)
    {
        wetAmount = target;
        crossFeedGain.setCurrentAndTargetValue (c);
        startsAtTarget = false;
    }

    // The cross-feed gain ramps to a new value over crossfadeSeconds, sample by sample, so that
    // a moving width neither steps it nor ramps it at a pace set by the block size.
    crossFeedGain.setTargetValue (c);

    // The widening filters follow the input whatever the width; their output is kept in the
    // scratch buffer until it is known how much of it the block takes.
    if (widening)
        design (w);
    else if (designedWidth != 0.0f)
        design (0.0f);

    spatialScratch.copyFrom (0, 0, left, numSamples);
    spatialScratch.copyFrom (1, 0, right, numSamples);
    auto* wetLeft = spatialScratch.getWritePointer (0);
    auto* wetRight = spatialScratch.getWritePointer (1);

    std::array<BiquadSection::Coefficients, numFilters> k;
    for (size_t f = 0; f < k.size(); ++f)
        k[f] = BiquadSection::of (*designs[f]);

    auto v = states;
    const auto filter = [&k, &v] (Filter f, float x) noexcept
    { return BiquadSection::process (k[f], v[f], x); };
    for (int i = 0; i < numSamples; ++i)
    {
        const auto gain = crossFeedGain.getNextValue();
        const auto l = wetLeft[i];
        const auto r = wetRight[i];
        const auto a = filter (allPassLeft, filter (shelfLeft, l));
        const auto b = filter (allPassRight, filter (shelfRight, r));
        const auto x = filter (crossFeedLeft, r);
        const auto y = filter (crossFeedRight, l);
        wetLeft[i] = a + gain * x;
        wetRight[i] = b + gain * y;
    }
    states = v;

    // The untouched or narrowed signal, in place.
    if (w < 0.0f)
    {
        const auto narrowing = -w;

        for (int i = 0; i < numSamples; ++i)
        {
            const auto m = (left[i] + right[i]) * 0.5f;
            left[i] = left[i] + (m - left[i]) * narrowing;
            right[i] = right[i] + (m - right[i]) * narrowing;
        }
    }

    if (wetAmount == target && target == 0.0f)
        return;

    if (wetAmount == target)
    {
        juce::FloatVectorOperations::copy (left, wetLeft, numSamples);
        juce::FloatVectorOperations::copy (right, wetRight, numSamples);
        return;
    }

    for (int i = 0; i < numSamples; ++i)
    {
        wetAmount =
            widening ? juce::jmin (1.0f, wetAmount + wetStep) : juce::jmax (0.0f, wetAmount - wetStep);
        left[i] += (wetLeft[i] - left[i]) * wetAmount;
        right[i] += (wetRight[i] - right[i]) * wetAmount;
    }
}

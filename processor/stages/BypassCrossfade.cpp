#include "BypassCrossfade.h"

#include <cmath>

void BypassCrossfade::prepare (const juce::dsp::ProcessSpec& spec, bool startBypassed)
{
    inputDelay.prepare (spec, (int) (0.1 * spec.sampleRate));
    delayedInput.setSize ((int) spec.numChannels, (int) spec.maximumBlockSize);

    fadeLength = juce::jmax (1, juce::roundToInt (fadeSeconds * spec.sampleRate));
    position = startBypassed ? 0 : fadeLength;
}

void BypassCrossfade::reset() noexcept
{
    inputDelay.reset();
}

float BypassCrossfade::weightAt (int fadePosition) const noexcept
{
    // A raised cosine: its slope is zero at both ends, which keeps the fade's own spectrum
    // narrower than a linear ramp's.
    const auto phase = juce::MathConstants<float>::pi * (float) fadePosition / (float) fadeLength;
    return 0.5f - 0.5f * std::cos (phase);
}

void BypassCrossfade::captureInput (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    // The storage was sized for the largest block, so the resize never reallocates.
    const auto channels = juce::jmin ((int) block.getNumChannels(), delayedInput.getNumChannels());
    const auto numSamples = (int) block.getNumSamples();
    delayedInput.setSize (delayedInput.getNumChannels(), numSamples, false, false, true);

    for (int c = 0; c < channels; ++c)
        delayedInput.copyFrom (c, 0, block.getChannelPointer ((size_t) c), numSamples);
}

void BypassCrossfade::process (juce::dsp::AudioBlock<float> block, bool bypassed) noexcept
{
    // The delay line runs on every block, so that it holds the latest input when a bypass begins.
    inputDelay.process (juce::dsp::AudioBlock<float> (delayedInput));

    const auto target = bypassed ? 0 : fadeLength;

    if (position == target && !bypassed)
        return;

    const auto channels = juce::jmin ((int) block.getNumChannels(), delayedInput.getNumChannels());
    const auto numSamples = juce::jmin ((int) block.getNumSamples(), delayedInput.getNumSamples());

    if (position == target)
    {
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::copy (
                block.getChannelPointer ((size_t) c), delayedInput.getReadPointer (c), numSamples);
        return;
    }

    const auto step = bypassed ? -1 : 1;
    const auto start = position;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = block.getChannelPointer ((size_t) c);
        const auto* dry = delayedInput.getReadPointer (c);
        auto at = start;

        for (int i = 0; i < numSamples; ++i)
        {
            if (at != target)
                at += step;

            const auto weight = weightAt (at);
            out[i] = weight * out[i] + (1.0f - weight) * dry[i];
        }

        position = at;
    }

    if (channels == 0)
        position = juce::jlimit (0, fadeLength, start + step * numSamples);
}

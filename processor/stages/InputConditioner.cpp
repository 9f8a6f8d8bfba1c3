/*
 * Scales the block by the trim and the bias factor, then runs the high-pass and the low-pass in
 * series. The trim and bias setters only store values, which process hands to the gains as targets
 * at the start of each block, while setCutoffs changes the filters directly. prepare must come
 * before setCutoffs, which relies on the sample rate stored in the filters.
 */
#include "InputConditioner.h"

void InputConditioner::prepare (const juce::dsp::ProcessSpec& spec)
{
    inputTrimGain.prepare (spec);
    biasGain.prepare (spec);
    inputTrimGain.setRampDurationSeconds (rampSeconds);
    biasGain.setRampDurationSeconds (rampSeconds);

    // One output channel filters channel 0 only; otherwise channels 0 and 1, never more.
    const auto filteredChannels = spec.numChannels < 2 ? 1 : 2;
    inputHighPass.prepare (spec.sampleRate, filteredChannels);
    inputLowPass.prepare (spec.sampleRate, filteredChannels);
}

void InputConditioner::reset() noexcept
{
    inputHighPass.reset();
    inputLowPass.reset();
}

void InputConditioner::setCutoffs (float newHighPassHz, float newLowPassHz) noexcept
{
    inputHighPass.setCutoff (newHighPassHz);
    inputLowPass.setCutoff (newLowPassHz);
}

void InputConditioner::recoverIfNotFinite() noexcept
{
    // The low-pass is fed by the high-pass, so both are cleared together even when one still holds
    // finite values.
    if (!inputHighPass.hasFiniteState() || !inputLowPass.hasFiniteState())
        reset();
}

void InputConditioner::startAtTargets() noexcept
{
    inputTrimGain.setGainDecibels (inputTrimDb);
    biasGain.setGainLinear (bias);
    // The gain's reset makes its current value jump to its target, so it has to follow the two
    // setters above.
    inputTrimGain.reset();
    biasGain.reset();
}

void InputConditioner::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    inputTrimGain.setGainDecibels (inputTrimDb);
    biasGain.setGainLinear (bias);

    inputTrimGain.process (context);
    biasGain.process (context);

    auto& block = context.getOutputBlock();
    // Channels beyond the prepared filters get the gains only; without this limit they would index
    // past the integrators.
    const auto channels = juce::jmin ((int) block.getNumChannels(), inputHighPass.getNumChannels());
    const auto numSamples = (int) block.getNumSamples();

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* data = block.getChannelPointer ((size_t) c);
            const auto y = inputHighPass.processHighPass (c, data[i]);
            data[i] = inputLowPass.processLowPass (c, y);
        }
    }
}

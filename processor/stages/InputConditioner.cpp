#include "InputConditioner.h"

void InputConditioner::prepare (const juce::dsp::ProcessSpec& spec)
{
    inputTrimGain.prepare (spec);
    biasGain.prepare (spec);
    inputTrimGain.setRampDurationSeconds (rampSeconds);
    biasGain.setRampDurationSeconds (rampSeconds);

    inputHighPass.prepare (spec.sampleRate, (int) spec.numChannels);
    inputLowPass.prepare (spec.sampleRate, (int) spec.numChannels);

    // One output channel filters channel 0 only; otherwise channels 0 and 1, never more.
    filteredChannels = spec.numChannels < 2 ? 1 : 2;
}

void InputConditioner::reset() noexcept
{
    inputHighPass.reset();
    inputLowPass.reset();
}

void InputConditioner::process (juce::AudioBuffer<float>& buffer,
                                float inputTrimDb,
                                float bias,
                                float highPassHz,
                                float lowPassHz) noexcept
{
    inputTrimGain.setGainDecibels (inputTrimDb);
    biasGain.setGainLinear (bias);

    juce::dsp::AudioBlock<float> block (buffer);
    inputTrimGain.process (juce::dsp::ProcessContextReplacing<float> (block));
    biasGain.process (juce::dsp::ProcessContextReplacing<float> (block));

    const auto channels =
        juce::jmin (filteredChannels, buffer.getNumChannels(), (int) inputHighPass.state.size());
    const auto numSamples = buffer.getNumSamples();
    auto* const* data = buffer.getArrayOfWritePointers();

    // The cutoffs are constant within a block, so computing the coefficients once gives the
    // same samples as computing them for every sample.
    inputHighPass.setCutoff (highPassHz);
    inputLowPass.setCutoff (lowPassHz);

    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channels; ++c)
        {
            const auto y = inputHighPass.processHighPass (c, data[c][i]);
            data[c][i] = inputLowPass.processLowPass (c, y);
        }
    }
}

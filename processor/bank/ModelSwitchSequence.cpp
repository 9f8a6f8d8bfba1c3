#include "ModelSwitchSequence.h"

void ModelSwitchSequence::prepare (double sampleRate) noexcept
{
    const auto samples = [sampleRate] (double seconds) { return juce::roundToInt (seconds * sampleRate); };

    holdSamples = juce::jmax (0, samples (holdSeconds));
    fadeOutSamples = juce::jmax (1, samples (fadeOutSeconds));
    muteSamples = juce::jmax (0, samples (muteSeconds));
    fadeInSamples = juce::jmax (1, samples (fadeInSeconds));
    reset();
}

void ModelSwitchSequence::reset() noexcept
{
    running = false;
    restartRequested.store (false);
}

void ModelSwitchSequence::start() noexcept
{
    position = 0;
    muteEnd = muteStart() + muteSamples;
    swapped = false;
    running = true;
}

ModelSwitchSequence::Step ModelSwitchSequence::advance (int numSamples) noexcept
{
    // The flag is taken here, at the start of the step, so that a restart stored by another thread
    // while a step runs is kept for the next one instead of being counted down with this one.
    if (restartRequested.exchange (false))
        start();

    if (!running)
        return {};

    auto step = Step{};
    step.start = position;
    position += juce::jmax (0, numSamples);

    // The models run before this step, so the new pair can take over only between blocks: at the
    // end of the block that reaches the start of the mute. The mute lasts at least until then.
    if (!swapped && position >= muteStart())
    {
        swapped = true;
        step.swaps = true;
        muteEnd = juce::jmax (muteEnd, position);
    }

    if (position >= endSample())
        running = false;

    return step;
}

ModelSwitchSequence::Phase ModelSwitchSequence::phaseAt (int p) const noexcept
{
    if (p < 0 || p >= endSample())
        return Phase::idle;
    if (p < holdSamples)
        return Phase::hold;
    if (p < muteStart())
        return Phase::fadeOut;
    if (p < muteEnd)
        return Phase::mute;
    return Phase::fadeIn;
}

float ModelSwitchSequence::gainAt (int p) const noexcept
{
    switch (phaseAt (p))
    {
        case Phase::fadeOut:
            return 1.0f - (float) (p - holdSamples) / (float) fadeOutSamples;
        case Phase::mute:
            return 0.0f;
        case Phase::fadeIn:
            return (float) (p - muteEnd) / (float) fadeInSamples;
        case Phase::idle:
        case Phase::hold:
            break;
    }

    return 1.0f;
}

void ModelSwitchSequence::apply (const Step& step, juce::dsp::AudioBlock<float> block) const noexcept
{
    const auto channels = block.getNumChannels();
    const auto n = (int) block.getNumSamples();

    if (step.start < 0 || channels == 0 || n == 0)
        return;

    for (int k = 0; k < n; ++k)
    {
        const auto gain = gainAt (step.start + k);

        if (gain == 1.0f)
            continue;

        for (size_t c = 0; c < channels; ++c)
            block.getChannelPointer (c)[k] *= gain;
    }
}

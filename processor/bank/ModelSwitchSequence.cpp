#include "ModelSwitchSequence.h"

void ModelSwitchSequence::reset() noexcept
{
    position = totalBlocks;
    restartRequested.store (false);
}

void ModelSwitchSequence::startFadeIn (int blocks) noexcept
{
    jassert (blocks >= 1 && blocks <= fadeInBlocks);
    position = totalBlocks - blocks;
}

ModelSwitchSequence::Step ModelSwitchSequence::advance() noexcept
{
    // The flag is taken here, at the start of the step, so that a restart stored by another thread
    // while a step runs is kept for the next one instead of being counted down with this one.
    if (restartRequested.exchange (false))
        start();

    if (position >= totalBlocks)
        return {};

    auto step = Step{};
    auto block = position++;

    for (const auto& [phase, length] : {std::pair{Phase::hold, holdBlocks},
                                        std::pair{Phase::fadeOut, fadeOutBlocks},
                                        std::pair{Phase::mute, muteBlocks},
                                        std::pair{Phase::fadeIn, fadeInBlocks}})
    {
        if (block < length)
        {
            step.phase = phase;
            step.blockInPhase = block;
            break;
        }

        block -= length;
    }

    return step;
}

float ModelSwitchSequence::fadeGain (const Step& step, int k, int n) noexcept
{
    // Each fading block covers an equal share of the way between full level and silence.
    if (step.phase == Phase::fadeOut)
    {
        constexpr auto share = 1.0f / (float) fadeOutBlocks;
        return (1.0f - share * (float) step.blockInPhase) - share * (float) k / (float) n;
    }

    constexpr auto share = 1.0f / (float) fadeInBlocks;
    return share * (float) step.blockInPhase + share * (float) k / (float) n;
}

void ModelSwitchSequence::apply (const Step& step, juce::dsp::AudioBlock<float> block) noexcept
{
    const auto channels = block.getNumChannels();
    const auto n = (int) block.getNumSamples();

    if (channels == 0 || n == 0)
        return;

    if (step.phase == Phase::mute)
    {
        block.clear();
        return;
    }

    if (step.phase != Phase::fadeOut && step.phase != Phase::fadeIn)
        return;

    for (int k = 0; k < n; ++k)
    {
        const auto gain = fadeGain (step, k, n);

        for (size_t c = 0; c < channels; ++c)
            block.getChannelPointer (c)[k] *= gain;
    }
}

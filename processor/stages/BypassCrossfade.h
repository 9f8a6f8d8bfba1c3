#pragma once

#include <juce_dsp/juce_dsp.h>

/** The crossfade between the processed signal and the bypassed one.

    While bypassed the output is the input delayed by the reported latency, so that a host's
    delay compensation keeps the track in place. A change between processed and bypassed fades
    over 15 ms with a raised-cosine curve: long enough that the step between the two signals
    leaves no audible click, short enough that the switch still feels immediate.
*/
class BypassCrossfade
{
public:
    /** The length of a fade in seconds. */
    static constexpr double fadeSeconds = 0.015;

    /** Sizes the input copy and the 0.1 s delay line and starts fully bypassed or fully
        processed, without a fade. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec, bool startBypassed);

    /** Clears the delay line. */
    void reset() noexcept;

    /** Copies the block as it arrived, delayed by latencySamples. Call before any other stage
        touches the block.
    */
    void captureInput (const juce::dsp::AudioBlock<const float>& block, int latencySamples) noexcept;

    /** Replaces the processed block by the delayed input while bypassed, fading between the two
        after every change. Leaves the block untouched while fully processed.
    */
    void process (juce::dsp::AudioBlock<float> block, bool bypassed) noexcept;

private:
    /** The processed signal's weight at a fade position, 0 .. 1. */
    float weightAt (int fadePosition) const noexcept;

    juce::AudioBuffer<float> delayedInput;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None> inputDelay;
    int fadeLength = 1;
    int position = 1;
};

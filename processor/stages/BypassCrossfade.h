#pragma once

#include "CrossfadingDelay.h"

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

    /** Puts the crossfade fully bypassed or fully processed at once, without a fade. */
    void startAt (bool bypassed) noexcept { position = bypassed ? 0 : fadeLength; }

    /** Copies the block as it arrived. Call before any other stage touches the block. */
    void captureInput (const juce::dsp::AudioBlock<const float>& block) noexcept;

    /** The delay of the bypassed signal in samples, the reported latency. The first one after
        prepare applies at once; a change crossfades from the old delay over 20 ms, starting at
        sample fromSample of the block processed next, so that the bypassed signal never jumps.
    */
    void setInputDelay (int latencySamples, int fromSample = 0) noexcept
    {
        inputDelay.setDelay (latencySamples, fromSample);
    }

    /** Delays the captured input, then replaces the processed block by it while bypassed, fading
        between the two after every change. Leaves the block untouched while fully processed.
    */
    void process (juce::dsp::AudioBlock<float> block, bool bypassed) noexcept;

private:
    /** The processed signal's weight at a fade position, 0 .. 1. */
    float weightAt (int fadePosition) const noexcept;

    juce::AudioBuffer<float> delayedInput;
    CrossfadingDelay inputDelay;
    int fadeLength = 1;
    int position = 1;
};

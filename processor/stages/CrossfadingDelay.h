#pragma once

#include <juce_dsp/juce_dsp.h>

/** A whole-sample delay for a few channels whose length changes without a jump.

    A new length is reached by a raised-cosine crossfade from the old tap to the new one over
    crossfadeSeconds: switching taps in one sample would step the signal (a click), and sliding the
    read position would bend its pitch. While no crossfade runs, the output is exactly the input
    of `length` samples before. The change may start at any sample of a block, so that it happens
    at the same sample whatever the block size.
*/
class CrossfadingDelay
{
public:
    /** The length of the crossfade to a new delay. */
    static constexpr double crossfadeSeconds = 0.02;

    /** Sizes the line for delays up to maximumDelaySamples on spec.numChannels channels and
        clears it. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec, int maximumDelaySamples);

    /** Clears the line. The next setDelay takes effect at once, without a crossfade. */
    void reset() noexcept;

    /** The delay in samples, limited to 0 .. the prepared maximum. A change crossfades from the old
        delay, starting at sample fromSample of the next block processed (or of a later one, when
        fromSample lies beyond that block). A change during a crossfade starts a new one from the
        delay that the running one was heading for.
    */
    void setDelay (int delaySamples, int fromSample = 0) noexcept;

    /** The delay the line has, or is crossfading to. */
    int getDelay() const noexcept { return delay; }

    /** Delays the block in place. */
    void process (juce::dsp::AudioBlock<float> block) noexcept;

private:
    /** The new tap's weight at a position of the crossfade, 0 .. 1. */
    float weightAt (int position) const noexcept;

    juce::AudioBuffer<float> line;
    int lineLength = 1;
    int writeIndex = 0;
    int maximumDelay = 0;
    int delay = 0, previousDelay = 0;
    int fadeStart = 0;
    int fadeLength = 1, fadePosition = 1;
    bool delaySet = false;
};

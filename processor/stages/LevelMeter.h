#pragma once

#include <juce_dsp/juce_dsp.h>

/** Turns the final output of each block into the two meter values.

    Per side: the block's RMS, smoothed once per block with a one-pole that rises slightly slower
    than it falls, times 5.5, so that 1.0 (full deflection) is an RMS of about -14.8 dBFS. The
    right side follows the left one for a mono block. Audio thread only; the processor publishes
    the values through atomics that the meter reads on the message thread.

    The meter only reads the audio, so process takes a read-only block rather than a context.
*/
class LevelMeter
{
public:
    /** Zeroes both smoothed levels. */
    void reset() noexcept;

    /** Measures the block and takes one smoothing step per side; a block without samples or
        channels counts as silence.
    */
    void process (const juce::dsp::AudioBlock<const float>& block) noexcept;

    /** 5.5 x the smoothed level of channel 0. */
    float getLeftValue() const noexcept { return meterScale * smoothedLevelLeft; }

    /** 5.5 x the smoothed level of channel 1, or of channel 0 for a mono block. */
    float getRightValue() const noexcept { return meterScale * smoothedLevelRight; }

    /** After an overflow: zeroes a smoothed level that is not finite. */
    void recoverIfNotFinite() noexcept;

    /** One smoothing step from state s toward block level r. */
    static float smooth (float s, float r) noexcept
    {
        if (r > s)
            return s * 0.958821177f + r * 0.0411788f;

        return s * 0.955914974f + r * 0.044085f;
    }

    static constexpr float meterScale = 5.5f;

private:
    float smoothedLevelLeft = 0.0f;
    float smoothedLevelRight = 0.0f;
};

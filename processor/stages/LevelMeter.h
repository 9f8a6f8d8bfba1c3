#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

/** Turns the final output of each block into the two meter values.

    Per side: the block's RMS, smoothed once per block with a one-pole that rises slightly slower
    than it falls, times 5.5, so that 1.0 (full deflection) is an RMS of about -14.8 dBFS. The
    right side follows the left one for a mono block. Audio thread only; the values are published
    through atomics that the meter reads on the message thread.
*/
class LevelMeter
{
public:
    /** Measures the block and stores 5.5 x the smoothed levels into left and then right. */
    void feed (const juce::AudioBuffer<float>& buffer,
               std::atomic<float>& left,
               std::atomic<float>& right) noexcept;

    /** One smoothing step from state s toward block level r. */
    static float smooth (float s, float r) noexcept
    {
        if (r > s)
            return s * 0.958821177f + r * 0.0411788f;

        return s * 0.955914974f + r * 0.044085f;
    }

    static constexpr float meterScale = 5.5f;

    float smoothedLevelLeft = 0.0f;
    float smoothedLevelRight = 0.0f;
};

#pragma once

#include "BiquadCascade.h"

#include <juce_dsp/juce_dsp.h>

/** The stage after the tape model: a 20 Hz high-pass, a 20 kHz low-pass, a 3 kHz high shelf whose
    height follows Bias and the tape, and the Headroom compressor (10:1 above the Headroom level,
    0.5 ms attack, 75 ms release, hard knee).
*/
class PostModelFilters
{
public:
    /** Designs the fixed band limits and prepares the four processors for the given rate, block
        size and channels. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Resets the three filters and zeroes the compressor's envelope. */
    void reset() noexcept;

    /** Once per block: the Bias shelf's height for Bias (0.1 .. 3) and the tape (1 .. 4). A new
        height is reached over a 20 ms ramp; the first one after prepare is taken at once.
    */
    void setBiasShelf (float bias, int tape) noexcept;

    /** Once per block: the Headroom compressor's threshold in dB, reached over a 20 ms ramp (the
        first one after prepare at once).
    */
    void setHeadroomDecibels (float headroomDb) noexcept;

    /** Runs the four processors over the block, in place. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** Clears the 20 Hz high-pass when a new model takes over, so that the old model's low end
        does not ring into the new one's.
    */
    void resetSubsonicFilter() noexcept { filters.resetSection (subsonic); }

    /** After an overflow: the processors' state cannot be read, so all of them are reset. */
    void recoverIfNotFinite() noexcept { reset(); }

    /** The shelf's gain factor: 1 + k x bias / 3, with k larger for tape 4. */
    static float biasShelfGain (float bias, int tape) noexcept;

    /** The low-pass corner: 20 kHz, or the one-pole filters' limit of 0.49 x the sample rate
        where that is lower, so that the design stays valid below 40.8 kHz.
    */
    static float ultrasonicCutoff (double sampleRate) noexcept;

private:
    /** The 20 Hz high-pass, the low-pass and the Bias shelf, in this order. */
    enum Section
    {
        subsonic,
        ultrasonic,
        shelf,
        numSections
    };
    BiquadCascade<numSections> filters;
    juce::dsp::Compressor<float> headroomCompressor;

    /** While either ramp runs, the shelf is redesigned and the threshold set every this many samples. */
    static constexpr int rampStepSamples = 8;

    juce::SmoothedValue<float> biasShelfGainRamp;
    juce::SmoothedValue<float> headroomRamp;
    bool biasShelfSet = false;
    bool headroomSet = false;

    void designBiasShelf (float gain) noexcept;

    double sampleRate = 44100.0;
};

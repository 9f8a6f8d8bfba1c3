#pragma once

#include "OnePoleTpt.h"

#include <juce_dsp/juce_dsp.h>

/** The first stage of the chain: Input Adj trim, Bias gain, then a one-pole high-pass and a
    one-pole low-pass on channels 0 and 1. Its output drives the tape model.
*/
class InputConditioner
{
public:
    /** Prepares both gains (0.1 s ramps, current value = current target) and both filters.
        Allocates: message or audio thread outside processing, from prepareToPlay.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Zeroes the filter states; the gains keep their values. */
    void reset() noexcept;

    /** Puts both gains at the values last set, without a ramp: the first block after
        prepareToPlay plays at the parameters' levels instead of ramping up from silence.
    */
    void startAtTargets() noexcept;

    /** Input Adj in dB; the trim is 0 at or below -100 dB. */
    void setInputTrimDecibels (float newTrimDb) noexcept { inputTrimDb = newTrimDb; }

    /** Bias as a linear factor, 0.1 .. 3. */
    void setBias (float newBias) noexcept { bias = newBias; }

    /** The High Pass and Low Pass Filter cutoffs in Hz, applied from the next block on. */
    void setCutoffs (float newHighPassHz, float newLowPassHz) noexcept;

    /** Processes the block in place; the filters run on its first two channels. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** After an overflow: zeroes the filter states when either holds NaN or infinity. */
    void recoverIfNotFinite() noexcept;

    /** The ramp time of both gains. */
    static constexpr double rampSeconds = 0.1;

private:
    juce::dsp::Gain<float> inputTrimGain;
    juce::dsp::Gain<float> biasGain;
    OnePoleTpt inputHighPass;
    OnePoleTpt inputLowPass;

    float inputTrimDb = 0.0f;
    float bias = 1.0f;
};

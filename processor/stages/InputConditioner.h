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

    /** Processes the buffer in place.

        @param inputTrimDb  Input Adj in dB (the trim is 0 at or below -100 dB)
        @param bias         Bias as a linear factor, 0.1 .. 3
        @param highPassHz   High Pass Filter cutoff
        @param lowPassHz    Low Pass Filter cutoff
    */
    void process (juce::AudioBuffer<float>& buffer,
                  float inputTrimDb,
                  float bias,
                  float highPassHz,
                  float lowPassHz) noexcept;

    juce::dsp::Gain<float> inputTrimGain;
    juce::dsp::Gain<float> biasGain;
    OnePoleTpt inputHighPass;
    OnePoleTpt inputLowPass;

    static constexpr double rampSeconds = 0.1;

private:
    int filteredChannels = 0;
};

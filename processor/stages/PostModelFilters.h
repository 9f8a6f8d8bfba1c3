#pragma once

#include <juce_dsp/juce_dsp.h>

/** The stage after the tape model: a 20 Hz high-pass, a 20 kHz low-pass, a 3 kHz high shelf whose
    height follows Bias and the tape, and the Headroom compressor (10:1 above the Headroom level,
    0.5 ms attack, 75 ms release, hard knee).
*/
class PostModelFilters
{
public:
    using Duplicator =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    /** Designs the fixed band limits and prepares the four processors for the given rate, block size and
     * channels. Allocates. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Resets the three filters and zeroes the compressor's envelope. */
    void reset() noexcept;

    /** Once per block: designs the Bias shelf and sets the compressor threshold (dB). */
    void update (float bias, int tape, float headroomDb) noexcept;

    /** Runs the four processors over the block, in place. */
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    /** The shelf's gain factor: 1 + k x bias / 3, with k larger for tape 4. */
    static float biasShelfGain (float bias, int tape) noexcept;

    /** The low-pass corner: 20 kHz, or the one-pole filters' limit of 0.49 x the sample rate
        where that is lower, so that the design stays valid below 40.8 kHz.
    */
    static float ultrasonicCutoff (double sampleRate) noexcept;

    Duplicator subsonicFilter;
    Duplicator ultrasonicFilter;
    Duplicator biasShelf;
    juce::dsp::Compressor<float> headroomCompressor;

private:
    double sampleRate = 44100.0;
};

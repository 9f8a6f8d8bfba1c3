#pragma once

#include <juce_dsp/juce_dsp.h>

/** The dry path, the Enhancer and the output gains, after the model-switch envelope.

    Per channel: out = OutputAdj x OutputLevel x ShelfE (BiasComp x processed + Enhancer x dry),
    where dry is the block as it arrived, delayed by the block latency so that it lines up with
    the processed signal. Every gain ramps linearly to its target (0.1 s, 0.3 s for the output
    level). Dry Mix then blends the result with the latency-aligned input: 100 % gives the result
    alone, 0 % the aligned input alone.
*/
class OutputStage
{
public:
    /** Sizes the dry buffers and the 0.1 s delay line, prepares the gains with their ramp times and
        puts the Dry Mix gains straight at dryMixFraction (0 .. 1), so that the first blocks play
        the chosen mix instead of ramping into it. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec, float dryMixFraction);

    /** Clears the Enhancer shelf's state and the delay line. */
    void reset() noexcept;

    /** Once per block, also with Power off: designs the 8 kHz Enhancer shelf for Enhancer 0 .. 0.5. */
    void update (float enhancer) noexcept;

    /** Copies the block as it arrived and sets the dry delay in samples. Call before any other
        stage touches the buffer. At most the prepared channels and samples.
    */
    void captureDry (const juce::AudioBuffer<float>& buffer, int latencySamples) noexcept;

    /** Adds the delayed dry copy, applies the shelf and the output gains and the Dry Mix, in place.

        @param enhancer        Enhancer, 0 .. 0.5: the level of the dry copy and the shelf height
        @param bias            Bias, 0.1 .. 3: the processed signal is scaled by bias^-0.7
        @param outputLevelDb   Output plus the model's level trim, in dB
        @param outputTrimDb    Output Adj in dB
        @param dryMixFraction  Dry Mix / 100
    */
    void process (juce::AudioBuffer<float>& buffer,
                  float enhancer,
                  float bias,
                  float outputLevelDb,
                  float outputTrimDb,
                  float dryMixFraction) noexcept;

    /** The Enhancer shelf's gain factor, 1 + 2 x 0.3 x enhancer (1.3 at 0.5, +2.28 dB). */
    static float enhancerShelfGain (float enhancer) noexcept;

    /** 1 / bias^0.7: undoes part of the Bias gain of the input stage. */
    static float biasCompensation (float bias) noexcept;

    using Duplicator =
        juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

    juce::AudioBuffer<float> dryBuffer;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Linear> dryDelay;
    juce::dsp::Gain<float> biasCompensationGain;
    juce::dsp::Gain<float> dryLevelGain;
    Duplicator enhancerShelf;
    juce::dsp::Gain<float> outputLevelGain;
    juce::dsp::Gain<float> outputTrimGain;

    /** The latency-aligned input for the Dry Mix, and the two gains of the mix. */
    juce::AudioBuffer<float> alignedInput;
    juce::dsp::Gain<float> mixWetGain;
    juce::dsp::Gain<float> mixDryGain;

private:
    double sampleRate = 44100.0;
};

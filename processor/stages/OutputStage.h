#pragma once

#include "BiquadCascade.h"
#include "CrossfadingDelay.h"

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
    /** Sizes the dry buffers and the 0.1 s delay line (cleared; its first delay applies at once), prepares
       the gains with their ramp times and puts the Dry Mix gains straight at the value of the last setDryMix,
       so that the first blocks play the chosen mix instead of ramping into it. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Clears the Enhancer shelf's state and the delay line. */
    void reset() noexcept;

    /** Puts every gain at the value the setters gave it, without a ramp: the first block after
        prepareToPlay plays at the parameters' levels instead of ramping up from silence.
    */
    void startAtTargets() noexcept;

    /** Enhancer, 0 .. 0.5: the level of the dry copy and the height of the 8 kHz shelf. Once per
        block, also with Power off. A new height is reached over a 20 ms ramp (the first one after
        prepare at once); while it does not move, the shelf is designed here.
    */
    void setEnhancer (float newEnhancer) noexcept;

    /** Bias, 0.1 .. 3: the processed signal is scaled by bias^-0.7. */
    void setBias (float newBias) noexcept { bias = newBias; }

    /** Output plus the model's level trim, in dB. */
    void setOutputLevelDecibels (float newLevelDb) noexcept { outputLevelDb = newLevelDb; }

    /** Output Adj in dB. */
    void setOutputTrimDecibels (float newTrimDb) noexcept { outputTrimDb = newTrimDb; }

    /** Dry Mix as a fraction, 0 .. 1. */
    void setDryMix (float newDryMixFraction) noexcept { dryMixFraction = newDryMixFraction; }

    /** Copies the block as it arrived. Call before any other stage touches the block. */
    void captureDry (const juce::dsp::AudioBlock<const float>& block) noexcept;

    /** The dry delay in samples, the latency of the processed path. The first one after prepare
        applies at once; a change crossfades from the old delay over 20 ms, starting at sample
        fromSample of the block processed next, so that the dry path (and with it the Dry Mix and
        the Enhancer) never jumps.
    */
    void setDryDelay (int latencySamples, int fromSample = 0) noexcept;

    /** Adds the delayed dry copy, applies the shelf and the output gains and the Dry Mix, in place. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** After an overflow: the shelf's state cannot be read, so it is cleared. The delay line only
        ever holds input samples, which are finite, and keeps its content.
    */
    void recoverIfNotFinite() noexcept { enhancerShelf.reset(); }

    /** The Enhancer shelf's gain factor, 1 + 2 x 0.3 x enhancer (1.3 at 0.5, +2.28 dB). */
    static float enhancerShelfGain (float enhancer) noexcept;

    /** 1 / bias^0.7: undoes part of the Bias gain of the input stage. */
    static float biasCompensation (float bias) noexcept;

private:
    /** Hands the values of the setters to the gains as their targets. */
    void setGainTargets() noexcept;

    juce::AudioBuffer<float> dryBuffer;
    CrossfadingDelay dryDelay;
    juce::dsp::Gain<float> biasCompensationGain;
    juce::dsp::Gain<float> dryLevelGain;
    BiquadCascade<1> enhancerShelf;
    juce::dsp::Gain<float> outputLevelGain;
    juce::dsp::Gain<float> outputTrimGain;

    /** The latency-aligned input for the Dry Mix, and the two gains of the mix. */
    juce::AudioBuffer<float> alignedInput;
    juce::dsp::Gain<float> mixWetGain;
    juce::dsp::Gain<float> mixDryGain;

    /** While the shelf's height ramps, it is redesigned every this many samples. */
    static constexpr int rampStepSamples = 8;

    juce::SmoothedValue<float> enhancerShelfGainRamp;
    bool enhancerSet = false;

    void designEnhancerShelf (float gain) noexcept;
    void processEnhancerShelf (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    double sampleRate = 44100.0;
    float enhancer = 0.0f;
    float bias = 1.0f;
    float outputLevelDb = 0.0f;
    float outputTrimDb = 0.0f;
    float dryMixFraction = 1.0f;
};

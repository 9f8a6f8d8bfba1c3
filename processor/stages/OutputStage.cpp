/*
 * Mixes a delayed copy of the input back into the processed signal, then applies the shelf, the
 * output gains and the dry/wet blend. For each block, captureDry must run while the block still
 * holds the input; setters such as setBias store plain values, which process turns into ramp
 * targets before it touches the audio. dryBuffer carries the copy from captureDry to process,
 * which delays and scales it in place and so expects a block of the length last captured. After
 * prepare, startAtTargets spares the first block a ramp up from zero gain.
 */
#include "OutputStage.h"

#include "ProcessInPieces.h"

#include "models/Catalogue.h"

#include <cmath>

using Design = juce::dsp::IIR::ArrayCoefficients<float>;

float OutputStage::enhancerShelfGain (float enhancer) noexcept
{
    return 1.0f + 2.0f * (0.29999995f * enhancer);
}

float OutputStage::biasCompensation (float bias) noexcept
{
    // The floor keeps the division finite: a bias of 0 counts as 0.01, which with an exponent of
    // 0.7 gives about 25.1 instead of infinity.
    return 1.0f / std::pow (juce::jmax (bias, 0.01f), Catalogue::biasCompensationExponent<float>);
}

void OutputStage::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;
    const auto channels = (int) spec.numChannels;
    const auto samples = (int) spec.maximumBlockSize;

    dryDelay.prepare (spec, (int) (0.1 * spec.sampleRate));

    *enhancerShelf.coefficients[0] = Design::makeHighShelf (sampleRate, 8000.0f, 0.54f, 1.0f);
    enhancerShelf.reset();
    enhancerShelfGainRamp.reset (sampleRate, 0.02);
    // With the flag down, the next setEnhancer jumps to its height instead of ramping there from
    // the flat shelf designed above.
    enhancerSet = false;

    for (auto* gain : {&biasCompensationGain, &dryLevelGain, &outputLevelGain, &outputTrimGain})
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (gain == &outputLevelGain ? 0.3 : 0.1);
    }

    // Resetting a gain makes its target the current value, so the mix targets have to be in place
    // before the loop below.
    mixWetGain.setGainLinear (dryMixFraction);
    mixDryGain.setGainLinear (1.0f - dryMixFraction);
    for (auto* gain : {&mixWetGain, &mixDryGain})
    {
        gain->prepare (spec);
        gain->setRampDurationSeconds (0.1);
        gain->reset();
    }

    dryBuffer.setSize (channels, samples);
    alignedInput.setSize (channels, samples);
}

void OutputStage::reset() noexcept
{
    enhancerShelf.reset();
    dryDelay.reset();
}

void OutputStage::designEnhancerShelf (float gain) noexcept
{
    *enhancerShelf.coefficients[0] = Design::makeHighShelf (sampleRate, 8000.0f, 0.54f, gain);
}

void OutputStage::setEnhancer (float newEnhancer) noexcept
{
    enhancer = newEnhancer;
    const auto gain = enhancerShelfGain (enhancer);

    if (enhancerSet)
        enhancerShelfGainRamp.setTargetValue (gain);
    else
        enhancerShelfGainRamp.setCurrentAndTargetValue (gain);

    enhancerSet = true;

    // A moving ramp is left to processEnhancerShelf; designing the target here would jump to the
    // final height and then fall back to the ramp.
    if (!enhancerShelfGainRamp.isSmoothing())
        designEnhancerShelf (gain);
}

void OutputStage::processEnhancerShelf (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (!enhancerShelfGainRamp.isSmoothing())
    {
        enhancerShelf.process (context);
        return;
    }

    // While the height ramps, each piece is filtered by the shelf designed for its end.
    processInPieces (context,
                     rampStepSamples,
                     [this] (const juce::dsp::ProcessContextReplacing<float>& piece, int length)
                     {
                         // The ramp can end inside the block. At 48 kHz its 20 ms are 960 samples,
                         // so the 120th piece gets exactly the target height and later pieces keep
                         // that design.
                         if (enhancerShelfGainRamp.isSmoothing())
                             designEnhancerShelf (enhancerShelfGainRamp.skip (length));

                         enhancerShelf.process (piece);
                     });
}

void OutputStage::captureDry (const juce::dsp::AudioBlock<const float>& block) noexcept
{
    // The storage was sized for the largest block, so the resize never reallocates.
    const auto channels = (int) block.getNumChannels();
    const auto numSamples = (int) block.getNumSamples();
    // This also sets dryBuffer's channel count to the block's, which process reads back to limit
    // the channels that receive a dry signal.
    dryBuffer.setSize (channels, numSamples, false, false, true);

    for (int c = 0; c < channels; ++c)
        dryBuffer.copyFrom (c, 0, block.getChannelPointer ((size_t) c), numSamples);
}

void OutputStage::setDryDelay (int latencySamples, int fromSample) noexcept
{
    dryDelay.setDelay (latencySamples, fromSample);
}

void OutputStage::setGainTargets() noexcept
{
    // Repeating an unchanged target leaves a running ramp undisturbed, so this can run at every
    // block.
    dryLevelGain.setGainLinear (enhancer);
    biasCompensationGain.setGainLinear (biasCompensation (bias));
    outputLevelGain.setGainDecibels (outputLevelDb);
    outputTrimGain.setGainDecibels (outputTrimDb);
    mixWetGain.setGainLinear (dryMixFraction);
    mixDryGain.setGainLinear (1.0f - dryMixFraction);
}

void OutputStage::startAtTargets() noexcept
{
    setGainTargets();

    for (auto* gain :
         {&biasCompensationGain, &dryLevelGain, &outputLevelGain, &outputTrimGain, &mixWetGain, &mixDryGain})
        gain->reset();
}

void OutputStage::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    setGainTargets();

    auto& block = context.getOutputBlock();
    const auto numSamples = (int) block.getNumSamples();
    const auto dryChannels = juce::jmin (dryBuffer.getNumChannels(), (int) block.getNumChannels());

    dryDelay.process (juce::dsp::AudioBlock<float> (
        dryBuffer.getArrayOfWritePointers(), (size_t) dryChannels, (size_t) numSamples));

    // The Dry Mix stays out of the way (and costs nothing) while it is at 100 %.
    const auto mixing = mixWetGain.isSmoothing() || mixDryGain.isSmoothing() || dryMixFraction != 1.0f;

    // The copy belongs after the delay, which aligns it, and before dryLevelGain, which scales
    // dryBuffer in place; taken later, it would carry the Enhancer level.
    if (mixing)
        for (int c = 0; c < dryChannels; ++c)
            alignedInput.copyFrom (c, 0, dryBuffer, c, 0, numSamples);

    juce::dsp::AudioBlock<float> dryBlock (
        dryBuffer.getArrayOfWritePointers(), (size_t) dryChannels, (size_t) numSamples);

    biasCompensationGain.process (context);
    dryLevelGain.process (juce::dsp::ProcessContextReplacing<float> (dryBlock));
    block.getSubsetChannelBlock (0, (size_t) dryChannels).add (dryBlock);

    // The shelf follows the sum, so it lifts the dry copy too: at Enhancer 0.5 the dry highs end
    // up at 0.5 x 1.3 = 0.65.
    processEnhancerShelf (context);
    outputLevelGain.process (context);
    outputTrimGain.process (context);

    if (mixing)
    {
        juce::dsp::AudioBlock<float> alignedBlock (
            alignedInput.getArrayOfWritePointers(), (size_t) dryChannels, (size_t) numSamples);
        // The two targets add up to 1: a Dry Mix of 0.4 settles at 0.4 of the result plus 0.6 of
        // the aligned input.
        mixWetGain.process (context);
        mixDryGain.process (juce::dsp::ProcessContextReplacing<float> (alignedBlock));
        block.getSubsetChannelBlock (0, (size_t) dryChannels).add (alignedBlock);
    }
}

/*
 * Band-limits the signal, applies a treble shelf that depends on Bias, then compresses it. The two
 * setters come before process in each block: they update the shelf or the threshold themselves
 * while its ramp stands still and leave it to process while the ramp moves. process therefore
 * chooses between one pass over the whole block and a pass in short pieces.
 */
#include "PostModelFilters.h"

#include "ProcessInPieces.h"

#include "OnePoleTpt.h"

using Design = juce::dsp::IIR::ArrayCoefficients<float>;

float PostModelFilters::biasShelfGain (float bias, int tape) noexcept
{
    // At Bias 3 the factor is 1.523 (+3.7 dB) for tape 4 and 1.323 (+2.4 dB) for the others.
    const auto k = tape == 4 ? 0.52345f : 0.32344997f;
    return 1.0f + k * bias / 3.0f;
}

float PostModelFilters::ultrasonicCutoff (double rate) noexcept
{
    // At 32 kHz this gives 15680 Hz, below the 16 kHz Nyquist limit that a 20 kHz corner would
    // exceed.
    return juce::jmin (20000.0f, OnePoleTpt::maximumCutoffRatio * (float) rate);
}

void PostModelFilters::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    *filters.coefficients[subsonic] = Design::makeHighPass (sampleRate, 20.0f);
    *filters.coefficients[ultrasonic] = Design::makeLowPass (sampleRate, ultrasonicCutoff (sampleRate));
    *filters.coefficients[shelf] = Design::makeHighShelf (sampleRate, 3000.0f, 0.4f, 1.0f);
    filters.reset();

    headroomCompressor.prepare (spec);
    // This threshold holds until the first setHeadroomDecibels, which replaces it without a ramp
    // because headroomSet is cleared below.
    headroomCompressor.setThreshold (-12.0f);
    headroomCompressor.setRatio (10.0f);
    headroomCompressor.setAttack (0.5f);
    headroomCompressor.setRelease (75.0f);

    for (auto* ramp : {&biasShelfGainRamp, &headroomRamp})
        ramp->reset (sampleRate, 0.02);

    biasShelfSet = false;
    headroomSet = false;
}

void PostModelFilters::reset() noexcept
{
    filters.reset();
    headroomCompressor.reset();
}

void PostModelFilters::designBiasShelf (float gain) noexcept
{
    // The design replaces the values of the coefficient object in place: every channel keeps its
    // state, and nothing is allocated.
    *filters.coefficients[shelf] = Design::makeHighShelf (sampleRate, 3000.0f, 0.4f, gain);
}

void PostModelFilters::setBiasShelf (float bias, int tape) noexcept
{
    const auto gain = biasShelfGain (bias, tape);

    if (biasShelfSet)
        biasShelfGainRamp.setTargetValue (gain);
    else
        biasShelfGainRamp.setCurrentAndTargetValue (gain);

    biasShelfSet = true;

    // A height that stands still is designed every block, exactly as it was set.
    if (!biasShelfGainRamp.isSmoothing())
        designBiasShelf (gain);
}

void PostModelFilters::setHeadroomDecibels (float headroomDb) noexcept
{
    // The ramp runs in decibels, not in linear gain: from -12 to -6 dB at 48 kHz, the threshold
    // rises by 0.05 dB per 8-sample piece.
    if (headroomSet)
        headroomRamp.setTargetValue (headroomDb);
    else
        headroomRamp.setCurrentAndTargetValue (headroomDb);

    headroomSet = true;

    if (!headroomRamp.isSmoothing())
        headroomCompressor.setThreshold (headroomDb);
}

void PostModelFilters::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (!biasShelfGainRamp.isSmoothing() && !headroomRamp.isSmoothing())
    {
        filters.process (context);
        headroomCompressor.process (context);
        return;
    }

    // The two band limits have fixed coefficients, so they can filter the whole block first; the
    // shelf and the compressor then follow piece by piece in the same order as above.
    filters.process<subsonic, shelf> (context);

    // While a ramp runs, each piece has the shelf and the threshold at the ramp's value for its end.
    processInPieces (context,
                     rampStepSamples,
                     [this] (const juce::dsp::ProcessContextReplacing<float>& piece, int length)
                     {
                         // Each ramp is checked by itself, since one may stand still or end
                         // earlier; its last setting, the target, then stays in force.
                         if (biasShelfGainRamp.isSmoothing())
                             designBiasShelf (biasShelfGainRamp.skip (length));

                         if (headroomRamp.isSmoothing())
                             headroomCompressor.setThreshold (headroomRamp.skip (length));

                         filters.process<shelf, numSections> (piece);
                         headroomCompressor.process (piece);
                     });
}

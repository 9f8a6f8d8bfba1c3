#include "PostModelFilters.h"

#include "OnePoleTpt.h"

using Design = juce::dsp::IIR::ArrayCoefficients<float>;

float PostModelFilters::biasShelfGain (float bias, int tape) noexcept
{
    const auto k = tape == 4 ? 0.52345f : 0.32344997f;
    return 1.0f + k * bias / 3.0f;
}

float PostModelFilters::ultrasonicCutoff (double rate) noexcept
{
    return juce::jmin (20000.0f, OnePoleTpt::maximumCutoffRatio * (float) rate);
}

void PostModelFilters::prepare (const juce::dsp::ProcessSpec& spec)
{
    sampleRate = spec.sampleRate;

    *subsonicFilter.state = Design::makeHighPass (sampleRate, 20.0f);
    *ultrasonicFilter.state = Design::makeLowPass (sampleRate, ultrasonicCutoff (sampleRate));
    *biasShelf.state = Design::makeHighShelf (sampleRate, 3000.0f, 0.4f, 1.0f);

    subsonicFilter.prepare (spec);
    ultrasonicFilter.prepare (spec);
    biasShelf.prepare (spec);

    headroomCompressor.prepare (spec);
    headroomCompressor.setThreshold (-12.0f);
    headroomCompressor.setRatio (10.0f);
    headroomCompressor.setAttack (0.5f);
    headroomCompressor.setRelease (75.0f);
}

void PostModelFilters::reset() noexcept
{
    subsonicFilter.reset();
    ultrasonicFilter.reset();
    biasShelf.reset();
    headroomCompressor.reset();
}

void PostModelFilters::setBiasShelf (float bias, int tape) noexcept
{
    // The design replaces the values of the shared coefficient object in place: every channel's
    // filter sees it, keeps its state, and nothing is allocated.
    *biasShelf.state = Design::makeHighShelf (sampleRate, 3000.0f, 0.4f, biasShelfGain (bias, tape));
}

void PostModelFilters::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    subsonicFilter.process (context);
    ultrasonicFilter.process (context);
    biasShelf.process (context);
    headroomCompressor.process (context);
}

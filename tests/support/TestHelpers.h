#pragma once

#include "TemporaryHome.h"
#include "processor/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdlib>
#include <random>

namespace testing_helpers
{
/** A buffer of n samples per channel filled with reproducible noise in -0.5 .. 0.5. */
inline juce::AudioBuffer<float> noiseBuffer (int channels, int samples, unsigned seed = 1)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (
                a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

/** Sets a parameter through the host's path (normalised, with notification). */
inline void setParameter (GuipluginAudioProcessor& processor, const juce::String& id, float value)
{
    auto* parameter = processor.apvts->getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

inline float parameterValue (GuipluginAudioProcessor& processor, const juce::String& id)
{
    return processor.apvts->getRawParameterValue (id)->load();
}

/** Copies the parameter values into the state tree, as the parameter state's timer does. */
inline void flushParametersToTree (GuipluginAudioProcessor& processor)
{
    processor.apvts->copyState();
}

inline juce::MemoryBlock stateOf (GuipluginAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}
} // namespace testing_helpers

#include "Parameters.h"

#include "processor/stages/NonFiniteGuard.h"

juce::AudioProcessorValueTreeState::ParameterLayout Parameters::createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& info : table)
    {
        const juce::ParameterID id{info.id, 0};

        if (info.kind == Kind::toggle)
            layout.add (std::make_unique<juce::AudioParameterBool> (
                id,
                info.name,
                info.defaultValue != 0.0f,
                juce::AudioParameterBoolAttributes().withLabel (info.id)));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (
                id,
                info.name,
                juce::NormalisableRange<float> (info.minimum, info.maximum, info.step),
                info.defaultValue,
                juce::AudioParameterFloatAttributes().withLabel (info.id)));
    }

    return layout;
}

Parameters::Parameters (juce::AudioProcessorValueTreeState& state)
{
    for (const auto& info : table)
    {
        rawValues[info.index] = state.getRawParameterValue (info.id);
        jassert (rawValues[info.index] != nullptr);
    }

    // Every value is at its default now: the stand-in for a value that is not a number.
    for (size_t i = 0; i < numParameters; ++i)
        defaults.values[i] = rawValues[i]->load();
}

Parameters::Snapshot Parameters::read() const noexcept
{
    // JUCE's range clamp lets a NaN through, so a host that writes NaN as a normalised value
    // stores NaN here; such a value reads as the parameter's default.
    Snapshot snapshot;

    for (size_t i = 0; i < numParameters; ++i)
        snapshot.values[i] = non_finite::orFallback (rawValues[i]->load(), defaults.values[i]);

    return snapshot;
}

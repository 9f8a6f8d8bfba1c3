/*
 * Turns saved bytes into a parameter tree in three ordered steps: decode, drop non-finite numbers,
 * fill in absent parameters. The helpers edit the decoded tree in place, and no state is kept
 * between calls.
 */
#include "StateRestorer.h"

#include "StateReader.h"

juce::ValueTree StateRestorer::treeToInstall (const void* data,
                                              int sizeInBytes,
                                              juce::AudioProcessorValueTreeState& parameters)
{
    if (sizeInBytes <= 0)
        return {};

    auto tree = readValueTreeSafely (data, (size_t) sizeInBytes);

    if (!tree.isValid())
        return {};

    // Must precede the search by id below, which would otherwise compare non-finite ids as text. A
    // child that loses only its value still counts as present there.
    removeNonFiniteNumbers (tree);
    addMissingParameters (tree, parameters);
    return tree;
}

void StateRestorer::removeNonFiniteNumbers (juce::ValueTree tree)
{
    // Backwards, because removing property 1 moves property 2 down but leaves property 0 where it
    // was.
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        const auto isValue = name == juce::Identifier ("value");

        if ((isValue || value.isDouble()) && !std::isfinite ((double) value))
            tree.removeProperty (name, nullptr);
    }

    for (auto child : tree)
        removeNonFiniteNumbers (child);
}

void StateRestorer::addMissingParameters (juce::ValueTree& tree,
                                          juce::AudioProcessorValueTreeState& parameters)
{
    for (auto* parameter : parameters.processor.getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (withId == nullptr || tree.getChildWithProperty ("id", withId->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", withId->paramID, nullptr);
        // The raw value is in the parameter's own units, such as 9000 for a filter frequency, not
        // a 0 to 1 position.
        child.setProperty ("value", parameters.getRawParameterValue (withId->paramID)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }
}

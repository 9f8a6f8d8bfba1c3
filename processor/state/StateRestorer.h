#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Turns the bytes a host or a preset file hands to the processor into the parameter state tree
    to install, or into nothing when they hold no readable tree.

    The bytes are read with readValueTreeSafely, so that damaged or hostile ones cost at most one
    pass over them. Every number in the tree that is not finite is dropped, and every parameter the
    tree does not mention gets a child holding its current value. Message thread only.
*/
class StateRestorer
{
public:
    /** Returns the tree to assign to parameters.state, or an invalid tree when the bytes should
        be ignored and the current state kept. Reads the current value of every parameter the
        bytes leave out.
    */
    static juce::ValueTree
    treeToInstall (const void* data, int sizeInBytes, juce::AudioProcessorValueTreeState& parameters);

private:
    /** Drops every number that is not finite (NaN or infinity in damaged bytes) from the tree and
        the trees below it. A parameter's "value" would reach the audio thread as such; the one
        dropped gives the parameter its default, as a missing value does. Any other such number
        would be turned into text by the framework (a child's "id", the preset name), which is
        undefined for these values. A "value" counts by its numeric reading, so text such as "nan"
        is dropped too.
    */
    static void removeNonFiniteNumbers (juce::ValueTree tree);

    /** Gives every parameter the tree does not mention a child holding the parameter's current
        value, so that the parameter state does not fall back to the default when it binds the
        parameter to a new, empty child.
    */
    static void addMissingParameters (juce::ValueTree& tree, juce::AudioProcessorValueTreeState& parameters);
};

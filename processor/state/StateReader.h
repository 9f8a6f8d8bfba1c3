#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** Reads a value tree written by juce::ValueTree::writeToStream from untrusted bytes.

    For every stream JUCE itself writes, and for truncated or otherwise damaged copies of one, the
    result is the tree juce::ValueTree::readFromStream would return. Where that reader would loop
    over or reserve a count that the bytes cannot hold (a damaged or hostile stream can claim two
    billion properties, children, array elements or bytes), or nest deeper than any real state,
    this one stops at the end of the data instead, so bad bytes cost at most one pass over them.
    A property name that occurs twice in one tree (JUCE never writes that) keeps the later value,
    as with JUCE's reader, but moves to the end of the tree's properties.
    Returns an invalid tree when no type name can be read.
*/
juce::ValueTree readValueTreeSafely (const void* data, size_t numBytes);

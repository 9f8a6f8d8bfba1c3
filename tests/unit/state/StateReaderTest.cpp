#include "processor/state/StateReader.h"

#include <gtest/gtest.h>

TEST (StateReader, RepeatedPropertyNamesKeepTheLaterValueWithoutComparingThem)
{
    // Found by the state fuzzer: the framework's replacement of a value compares it with the old
    // one first, and two empty binary blocks reach memcmp with a null pointer (undefined
    // behaviour, reported by the sanitizer build).
    juce::MemoryOutputStream bytes;
    bytes.writeString ("Varlomo");
    bytes.writeCompressedInt (4);

    auto emptyBinary = [&] (const char* name)
    {
        bytes.writeString (name);
        bytes.writeCompressedInt (1); // the marker byte only
        bytes.writeByte (8);          // binary
    };

    emptyBinary ("blob");
    emptyBinary ("blob");
    bytes.writeString ("number");
    juce::var (1.5).writeToStream (bytes);
    bytes.writeString ("number");
    juce::var ("text").writeToStream (bytes);
    bytes.writeCompressedInt (0);

    const auto tree = readValueTreeSafely (bytes.getData(), bytes.getDataSize());

    ASSERT_TRUE (tree.isValid());
    EXPECT_EQ (tree.getNumProperties(), 2);
    ASSERT_NE (tree.getProperty ("blob").getBinaryData(), nullptr);
    EXPECT_EQ (tree.getProperty ("blob").getBinaryData()->getSize(), 0u);
    EXPECT_EQ (tree.getProperty ("number").toString(), "text");
}

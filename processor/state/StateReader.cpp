/*
 * Decodes a binary value tree from memory by recursive descent. readValueTreeSafely wraps the
 * bytes in a Reader and starts readTree at the root; readTree takes a type name, the properties
 * and then the child trees, calling readVar for a property's value and itself for a child. Both
 * draw on one stream that only moves forward, so the fields must be read in exactly the order they
 * were written.
 */
#include "StateReader.h"

namespace
{
// Markers of juce::var's binary stream format.
enum VarMarker : int
{
    markerInt = 1,
    markerBoolTrue = 2,
    markerBoolFalse = 3,
    markerDouble = 4,
    markerString = 5,
    markerInt64 = 6,
    markerArray = 7,
    markerBinary = 8
};

// Far deeper than any state this plug-in writes (two levels), shallow enough for any stack.
constexpr int maximumNesting = 64;

class Reader
{
public:
    // The false makes the stream read the caller's bytes in place instead of copying them, so they
    // must outlive the Reader.
    Reader (const void* data, size_t size)
        : input (data, size, false)
    {
    }

    bool exhausted() { return input.isExhausted(); }
    size_t remaining() { return (size_t) input.getNumBytesRemaining(); }

    juce::String readString() { return input.readString(); }
    int readCompressedInt() { return input.readCompressedInt(); }

    // Depth counts arrays within arrays and starts at 0 for each property, whatever the depth of
    // the tree that holds it.
    juce::var readVar (int depth)
    {
        // The length includes the marker byte: a 32-bit integer has length 5, one for the marker
        // and four for the value.
        const int numBytes = input.readCompressedInt();

        if (numBytes <= 0)
            return {};

        switch (input.readByte())
        {
            case markerInt:
                return input.readInt();
            case markerInt64:
                return input.readInt64();
            case markerBoolTrue:
                return true;
            case markerBoolFalse:
                return false;
            case markerDouble:
                return input.readDouble();

            case markerString:
            {
                juce::MemoryOutputStream text;
                text.writeFromInputStream (input, numBytes - 1);
                return text.toUTF8();
            }

            case markerBinary:
            {
                const auto wanted = (size_t) numBytes - 1;
                // Sized by what is left, not by what is claimed: a length of 1000001 with 10 bytes
                // remaining allocates 10 bytes.
                juce::MemoryBlock block (juce::jmin (wanted, remaining()));

                if (block.getSize() > 0)
                    block.setSize ((size_t) input.read (block.getData(), (int) block.getSize()));

                return block;
            }

            case markerArray:
            {
                juce::Array<juce::var> elements;

                for (int i = input.readCompressedInt(); --i >= 0 && !exhausted();)
                    elements.add (depth < maximumNesting ? readVar (depth + 1) : juce::var());

                return elements;
            }

            default:
                // Skipping the payload keeps the stream aligned: after a length of 9 and its
                // marker, 8 bytes remain before the next field.
                input.skipNextBytes (numBytes - 1);
                return {};
        }
    }

    juce::ValueTree readTree (int depth)
    {
        const auto type = input.readString();

        // At the end of the data readString gives an empty name too, and the parent's loop over
        // its children relies on this invalid tree to stop.
        if (type.isEmpty())
            return {};

        juce::ValueTree tree (type);
        const int numProperties = input.readCompressedInt();

        if (numProperties < 0)
            return tree;

        for (int i = 0; i < numProperties && !exhausted(); ++i)
        {
            const auto name = input.readString();

            if (name.isEmpty())
                continue;

            // A name given twice (never written by JUCE) replaces the earlier value. It is
            // removed first: replacing in place compares the two values, and the framework's
            // comparison of two empty binary blocks passes a null pointer to memcmp.
            auto value = readVar (0);

            if (tree.hasProperty (name))
                tree.removeProperty (name, nullptr);

            tree.setProperty (name, std::move (value), nullptr);
        }

        const int numChildren = input.readCompressedInt();

        for (int i = 0; i < numChildren && depth < maximumNesting; ++i)
        {
            auto child = readTree (depth + 1);

            if (!child.isValid())
                break;

            tree.appendChild (child, nullptr);
        }

        return tree;
    }

private:
    juce::MemoryInputStream input;
};
} // namespace

juce::ValueTree readValueTreeSafely (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return {};

    Reader reader (data, numBytes);
    return reader.readTree (0);
}

// The library's weights are compiled in when the plug-in is built (varlomo-packmodels). They must be,
// bit for bit, what the loader reads from the documents under resources/models/ themselves.

#include "processor/bank/ModelLibrary.h"
#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"
#include "processor/bank/TapeModelBank.h"

#include "VarlomoPackedModels.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace
{
juce::MemoryBlock readBlock (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

// The result can be null, so the tests assert on it before they read the weights.
std::shared_ptr<const ModelWeights> parse (const juce::File& file)
{
    const auto block = readBlock (file);
    return RT_LSTM::parseWeights (block.getData(), block.getSize());
}

/** Compares the bits, so that -0 against 0 or one rounding step anywhere counts. */
void expectSameBits (const char* what, const float* actual, const float* expected, int count)
{
    // first stays -1 when nothing differs.
    int differing = 0, first = -1;
    for (int i = 0; i < count; ++i)
    {
        std::uint32_t a = 0, e = 0;
        // memcpy gives the bit pattern without breaking the aliasing rules, and a NaN matches
        // itself this way, which a float comparison would deny.
        std::memcpy (&a, actual + i, sizeof (a));
        std::memcpy (&e, expected + i, sizeof (e));
        // The increment runs only for a differing pair, and its old value is 0 just once:
        // differences at 3 and 7 give first = 3 and differing = 2.
        if (a != e && differing++ == 0)
            first = i;
    }

    // One expectation for the whole array keeps a wrong kernel to a single message.
    EXPECT_EQ (differing, 0) << what << ": " << differing << " of " << count
                             << " floats differ, the first at " << first;
}

// Covers the three packed arrays of the recurrent layer, then the weights and the single bias of
// the dense layer. The packed sizes come from the layer type, so they belong to the given
// NumInputs.
template <int NumInputs>
void expectSameNetwork (const LstmNetworkT<NumInputs>& actual, const LstmNetworkT<NumInputs>& expected)
{
    using Layer = LstmLayerT<NumInputs>;
    SCOPED_TRACE ("network of " + std::to_string (NumInputs) + " inputs");
    expectSameBits ("recurrent kernel",
                    actual.lstmLayer.packedRecurrent(),
                    expected.lstmLayer.packedRecurrent(),
                    Layer::packedRecurrentSize);
    expectSameBits ("input kernel",
                    actual.lstmLayer.packedInput(),
                    expected.lstmLayer.packedInput(),
                    Layer::packedInputSize);
    expectSameBits (
        "bias", actual.lstmLayer.packedBias(), expected.lstmLayer.packedBias(), Layer::packedBiasSize);
    expectSameBits ("dense weights",
                    actual.denseLayer.getWeights().data(),
                    expected.denseLayer.getWeights().data(),
                    lstm::numUnits);
    expectSameBits (
        "dense bias", actual.denseLayer.getBias().data(), expected.denseLayer.getBias().data(), 1);
}

// Compares both networks whatever inputSize says, so stray values in the one a document does not
// use are found as well.
void expectSameWeights (const ModelWeights& actual, const ModelWeights& expected)
{
    EXPECT_EQ (actual.inputSize, expected.inputSize);
    expectSameNetwork (actual.network1, expected.network1);
    expectSameNetwork (actual.network2, expected.network2);
}

/** What the packer writes for a document, pointing at the weights it was read into. */
template <int NumInputs>
VarlomoPackedModels::Document packedFrom (const LstmNetworkT<NumInputs>& network)
{
    // The fields are filled by position, and the pointers are borrowed: the network must outlive
    // the returned Document.
    return {"packed.json",
            NumInputs,
            network.lstmLayer.packedRecurrent(),
            network.lstmLayer.packedInput(),
            network.lstmLayer.packedBias(),
            network.denseLayer.getWeights().data(),
            network.denseLayer.getBias().data()};
}
} // namespace

TEST (ModelLibrary, EverySlotHoldsExactlyTheWeightsTheLoaderReadsFromItsDocument)
{
    const auto library = ModelLibrary::embedded();
    ASSERT_EQ (library->size(), Catalogue::numSlots);

    // The documents are read from the source tree at run time, so that folder must be present when
    // the test runs.
    const juce::File folder (VARLOMO_SOURCE_DIR "/resources/models");

    // Slots count from 1 and the names from 0, so slot 1 takes documentNames[0].
    for (int slot = 1; slot <= Catalogue::numSlots; ++slot)
    {
        const juce::String name (Catalogue::documentNames[(size_t) (slot - 1)]);
        SCOPED_TRACE (name.toStdString());
        // The lookup by name must lead back to the same slot.
        ASSERT_EQ (TapeModelBank::slotForDocumentName (name), slot);

        const auto parsed = parse (folder.getChildFile (name));
        ASSERT_NE (parsed, nullptr);
        const auto packed = library->weightsFor (slot);
        ASSERT_NE (packed, nullptr);
        expectSameWeights (*packed, *parsed);
    }
}

TEST (ModelLibrary, PackedWeightsOfEitherWidthFillTheirNetworkAndLeaveTheOtherZero)
{
    // The shipped documents are all plain; the fixtures hold a conditioned one too.
    const struct
    {
        const char* name;
        int inputSize;
    } cases[] = {{"plain.json", 1}, {"conditioned.json", 2}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto parsed = parse (juce::File (VARLOMO_FIXTURES_DIR "/lstm").getChildFile (c.name));
        ASSERT_NE (parsed, nullptr);
        // Checked before the choice below, which takes network2 for any width other than 1.
        ASSERT_EQ (parsed->inputSize, c.inputSize);

        // Both branches give the same Document type, though the two networks are of different
        // types.
        const auto document =
            parsed->inputSize == 1 ? packedFrom (parsed->network1) : packedFrom (parsed->network2);
        // The document describes one network only, so the comparison also covers what weightsOf
        // leaves in the other. parsed keeps the borrowed arrays alive until the iteration ends.
        expectSameWeights (*ModelLibrary::weightsOf (document), *parsed);
    }
}

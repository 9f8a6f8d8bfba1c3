/*
 * Checks how a tape and tone choice becomes a model slot, and how the bank changes models without
 * a click. A choice sets a pending left and right model and a countdown of 15; each switching step
 * then handles one audio block and lowers the count by one, fading out, swapping pending to active
 * in silence, and fading in. Further tests compare the bank's audio with a separate RT_LSTM loaded
 * from the same document. Most expectations are exact, so both sides must take the same steps from
 * the same starting state.
 */
#include "processor/bank/TapeModelBank.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace
{
juce::MemoryBlock fixtureDocument (const char* name)
{
    juce::MemoryBlock block;
    const auto file = juce::File (VARLOMO_FIXTURES_DIR).getChildFile ("lstm").getChildFile (name);
    // A failed read marks the test as failed but does not stop it; the caller still gets the
    // block.
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

std::unique_ptr<TapeModelBank> makeBank()
{
    return std::make_unique<TapeModelBank>();
}

/** Runs one switching step on a stereo block of ones and returns the gains it applied. */
std::vector<float> stepOnOnes (TapeModelBank& bank, int n, bool* swapped = nullptr)
{
    juce::AudioBuffer<float> buffer (2, n);
    // With ones as input, each output sample is the gain itself.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, n);

    const auto didSwap = bank.applySwitchStep (buffer);
    if (swapped != nullptr)
        *swapped = didSwap;

    std::vector<float> gains;
    for (int k = 0; k < n; ++k)
    {
        // Both channels must get the same gain, which is why returning the left one is enough.
        EXPECT_EQ (buffer.getSample (0, k), buffer.getSample (1, k));
        gains.push_back (buffer.getSample (0, k));
    }
    return gains;
}
} // namespace

TEST (TapeModelCatalogue, SlotsTrimsAndDocumentNames)
{
    struct SlotCase
    {
        int tape, tone, slot;
        float trimDb;
    };

    // Slots run through the four tapes of one tone before the next tone: (tone - 1) * 4 + tape, so
    // tape 3 with tone 2 gives 4 + 3 = 7.
    const SlotCase slots[] = {{1, 1, 1, -1.37266f},
                              {3, 2, 7, -3.18158f},
                              {1, 4, 13, -4.76861f},
                              {4, 1, 4, 0.22868f},
                              {1, 3, 9, 1.21502f},
                              {4, 4, 16, -2.99686f},
                              {2, 3, 10, -4.26616f}};

    for (const auto& c : slots)
    {
        EXPECT_EQ (TapeModelBank::tapeModelSlot (c.tape, c.tone), c.slot);
        EXPECT_FLOAT_EQ (TapeModelBank::levelTrimDbFor (c.tape, c.tone), c.trimDb);
    }

    // One step outside either range, on tape or tone, gives a trim of 0 dB, which leaves the level
    // alone.
    for (const auto& [tape, tone] : {std::pair{0, 1}, {5, 1}, {1, 0}, {2, 5}})
        EXPECT_EQ (TapeModelBank::levelTrimDbFor (tape, tone), 0.0f);

    // A valid name is "slot", two digits from 01 to 16, an underscore, more text and ".json".
    // Anything else gives 0, which is no slot: slot7_tape3.json lacks the second digit, and
    // slot17_x.json is past the last slot.
    const std::pair<const char*, int> names[] = {
        {"slot07_tape3_tone2.json", 7},
        {"slot16_4_4.json", 16},
        {"slot01_a_b.json", 1},
        {"slot00_x.json", 0},
        {"slot17_x.json", 0},
        {"slot7_tape3.json", 0},
        {"slot07.json", 0},
        {"slot07_x.png", 0},
        {"knob.png", 0},
    };

    for (const auto& [name, slot] : names)
        EXPECT_EQ (TapeModelBank::slotForDocumentName (name), slot) << name;
}

TEST (TapeModelBank, SelectionPicksTheSlotInBothBanks)
{
    auto bank = makeBank();
    bank->prepare (1, 1);
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (1));

    bank->select (3, 2, false);
    // A selection only sets the pending pair; the active one changes later, in the switching
    // steps. Tape 3 with tone 2 is slot 7.
    EXPECT_EQ (bank->pendingModelLeft, &bank->leftModel (7));
    EXPECT_EQ (bank->pendingModelRight, &bank->rightModel (7));
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);

    bank->select (1, 4, false);
    EXPECT_EQ (bank->pendingModelLeft, &bank->leftModel (13));
    EXPECT_EQ (bank->pendingModelRight, &bank->rightModel (13));

    // A tone outside the catalogue chooses nothing and starts nothing.
    bank->modelSwitchCountdown.store (0);
    // The count was set to 0 first, so that a wrongly started sequence would show as 15.
    bank->select (1, 7, false);
    EXPECT_EQ (bank->pendingModelLeft, &bank->leftModel (13));
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 0);
    EXPECT_FALSE (bank->selectionDirty);
}

TEST (TapeModelBank, SwitchingSequenceGainCurveBlockByBlock)
{
    auto bank = makeBank();
    bank->prepare (1, 1);
    bank->select (2, 1, false);

    // Four blocks of eight samples make a fade of 32 steps of 1/32, values that float holds
    // exactly.
    const auto n = 8;
    // Counts 12 to 9 fade out with gain (count - 8) / 4 - k / 32, so count 11 starts at 0.75.
    // Counts 8 to 5 are silent, and counts 4 to 1 fade in with (4 - count) / 4 + k / 32, so count
    // 3 starts at 0.25.
    const std::vector<std::vector<float>> expected = {
        {1, 1, 1, 1, 1, 1, 1, 1}, // 15
        {1, 1, 1, 1, 1, 1, 1, 1}, // 14
        {1, 1, 1, 1, 1, 1, 1, 1}, // 13
        {1, 0.96875f, 0.9375f, 0.90625f, 0.875f, 0.84375f, 0.8125f, 0.78125f},
        {0.75f, 0.71875f, 0.6875f, 0.65625f, 0.625f, 0.59375f, 0.5625f, 0.53125f},
        {0.5f, 0.46875f, 0.4375f, 0.40625f, 0.375f, 0.34375f, 0.3125f, 0.28125f},
        {0.25f, 0.21875f, 0.1875f, 0.15625f, 0.125f, 0.09375f, 0.0625f, 0.03125f},
        {0, 0, 0, 0, 0, 0, 0, 0}, // 8: swap
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0.03125f, 0.0625f, 0.09375f, 0.125f, 0.15625f, 0.1875f, 0.21875f},
        {0.25f, 0.28125f, 0.3125f, 0.34375f, 0.375f, 0.40625f, 0.4375f, 0.46875f},
        {0.5f, 0.53125f, 0.5625f, 0.59375f, 0.625f, 0.65625f, 0.6875f, 0.71875f},
        {0.75f, 0.78125f, 0.8125f, 0.84375f, 0.875f, 0.90625f, 0.9375f, 0.96875f},
        {1, 1, 1, 1, 1, 1, 1, 1}, // idle again
    };

    for (size_t block = 0; block < expected.size(); ++block)
    {
        SCOPED_TRACE ("block " + std::to_string (block) + ", count " +
                      std::to_string (bank->modelSwitchCountdown.load()));
        bool swapped = false;
        const auto gains = stepOnOnes (*bank, n, &swapped);

        for (int k = 0; k < n; ++k)
            EXPECT_FLOAT_EQ (gains[(size_t) k], expected[block][(size_t) k]) << k;

        // The old pair plays until the swap at count 8, the new one from then on.
        EXPECT_EQ (swapped, block == 7);
        // The pointers are read after the step, so block 7 already shows the new pair.
        EXPECT_EQ (bank->activeModelLeft, block < 7 ? &bank->leftModel (1) : &bank->leftModel (2));
        EXPECT_EQ (bank->activeModelRight, block < 7 ? &bank->rightModel (1) : &bank->rightModel (2));
    }

    // Sixteen steps have run on a count of 15, so the last one also shows that an idle step does
    // not take the count below 0.
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 0);
}

TEST (TapeModelBank, RestartsAndRepeatedChoices)
{
    auto bank = makeBank();
    bank->prepare (1, 1);
    // Slot 1 is already active after prepare, yet choosing it still runs a full sequence.
    bank->select (1, 1, false); // first selection of an instance: last-seen values were 0
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);

    // Fifteen steps bring the count back to 0, so the 15 expected next can only come from a new
    // start.
    for (int i = 0; i < 15; ++i)
        stepOnOnes (*bank, 4);

    // Ultra Mode alone runs the whole sequence with the same models.
    bank->select (1, 1, true);
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);
    EXPECT_EQ (bank->pendingModelLeft, &bank->leftModel (1));

    // Two tape changes a few blocks apart: the count restarts each time, the last one wins.
    for (int i = 0; i < 5; ++i)
        stepOnOnes (*bank, 4);
    // Five steps leave the count at 10, before the swap at 8, so slot 1 is still active when this
    // choice replaces the pending pair.
    bank->select (2, 1, true);
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);
    for (int i = 0; i < 3; ++i)
        stepOnOnes (*bank, 4);
    // The count is at 12 here, so slot 2 is dropped without ever having become active.
    bank->select (3, 1, true);
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);

    // A restart from the editor during the sequence: again 15, same pending models.
    for (int i = 0; i < 10; ++i)
        stepOnOnes (*bank, 4);
    // Ten steps from 15 include the swap, which falls in the eighth, so slot 3 is active and the
    // count stands at 5.
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (3));
    bank->restartModelSwitch();
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 15);
    for (int i = 0; i < 15; ++i)
    {
        // Repeating an unchanged choice before each block must not restart the count; if it did,
        // the count would never get below 14 and the check for 0 after the loop would fail.
        bank->select (3, 1, true);
        stepOnOnes (*bank, 4);
    }

    EXPECT_EQ (bank->modelSwitchCountdown.load(), 0);
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (3));
    EXPECT_EQ (bank->activeModelRight, &bank->rightModel (3));
}

TEST (TapeModelBank, EmptyAndClearedBuffersStillSwapAndCount)
{
    auto bank = makeBank();
    bank->prepare (1, 1);
    bank->select (4, 3, false);
    // Jumps straight to the count at which the swap happens.
    bank->modelSwitchCountdown.store (8);

    juce::AudioBuffer<float> empty (2, 0);
    // The swap and the count depend on the number of blocks, not samples, so a block of length 0
    // must still do both. Tape 4 with tone 3 is slot 12.
    EXPECT_TRUE (bank->applySwitchStep (empty));
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (12));
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 7);

    juce::AudioBuffer<float> cleared (2, 16);
    cleared.clear();
    // No second swap: that happened at count 8, and this step runs at 7, within the silent part.
    EXPECT_FALSE (bank->applySwitchStep (cleared));
    // JUCE drops this mark when a write pointer is taken, so finding it set shows that the buffer
    // is still known to be silent after the step.
    EXPECT_TRUE (cleared.hasBeenCleared());
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 6);
}

TEST (TapeModelBank, PrepareMakesTheSelectedPairActiveWithFreshState)
{
    auto bank = makeBank();
    const auto document = fixtureDocument ("plain.json");
    bank->loadDocument (12, document);

    std::vector<float> input (256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * std::sin (0.05f * (float) i);

    // Runs a fresh copy of the input through a one-channel block, which uses the left model alone.
    // Only the model's recurrent state carries over from one call to the next.
    auto runLeft = [&]
    {
        auto data = input;
        juce::AudioBuffer<float> buffer (1, 256);
        buffer.copyFrom (0, 0, data.data(), 256);
        juce::dsp::AudioBlock<float> block (buffer);
        bank->process (block, 1.0f);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    };

    bank->prepare (4, 3);
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (12));
    EXPECT_EQ (bank->pendingModelRight, &bank->rightModel (12));
    EXPECT_EQ (bank->modelSwitchCountdown.load(), 0);
    EXPECT_TRUE (bank->modelsReady);

    const auto first = runLeft();
    runLeft(); // the recurrent state moves on
    bank->prepare (4, 3);
    // Exact equality holds only if prepare cleared the state that the two earlier runs had built
    // up.
    EXPECT_EQ (runLeft(), first);
    EXPECT_NE (first, input); // a loaded model, not the pass-through

    // Outside the catalogue, prepare falls back to slot 1.
    bank->prepare (1, 9);
    EXPECT_EQ (bank->activeModelLeft, &bank->leftModel (1));
}

TEST (TapeModelBank, ModelStageRunsEachChannelsModelWithTheRightOverload)
{
    for (const auto* name : {"plain.json", "conditioned.json"})
    {
        SCOPED_TRACE (name);
        const auto document = fixtureDocument (name);
        auto bank = makeBank();
        // Slot 6 is the one that tape 2 with tone 2 selects in the prepare call below.
        bank->loadDocument (6, document);

        RT_LSTM reference;
        reference.load_json (document);

        bank->prepare (2, 2);
        EXPECT_EQ (bank->modelConditioned, reference.inputSize >= 2);

        // The third channel has no model; it is there to show that process leaves it as it was.
        juce::AudioBuffer<float> buffer (3, 200);
        std::vector<float> expected (200);
        for (int i = 0; i < 200; ++i)
        {
            const auto x = 0.4f * std::sin (0.03f * (float) i);
            for (int c = 0; c < 3; ++c)
                buffer.setSample (c, i, x);
            expected[(size_t) i] = x;
        }
        const auto untouched =
            std::vector<float> (buffer.getReadPointer (2), buffer.getReadPointer (2) + 200);

        for (int block = 0; block < 3; ++block)
        {
            // The bias changes per block (0.5, 1.5, 2.5), so a conditioned model must take the
            // value of the current call.
            const auto bias = 0.5f + (float) block;
            // Every block starts from the same samples, while the states of the bank and the
            // reference run on, so the later blocks also compare the carried state.
            auto copy = buffer;
            juce::dsp::AudioBlock<float> audio (copy);
            bank->process (audio, bias);

            auto want = expected;
            // Two or more inputs mean that the model takes the bias as well; a plain model has the
            // overload without it.
            if (reference.inputSize >= 2)
                reference.process (want.data(), bias, want.data(), 200);
            else
                reference.process (want.data(), want.data(), 200);

            for (int i = 0; i < 200; ++i)
            {
                ASSERT_EQ (copy.getSample (0, i), want[(size_t) i]) << i;
                ASSERT_EQ (copy.getSample (1, i), want[(size_t) i]) << i; // the right bank is the same model
                ASSERT_EQ (copy.getSample (2, i), untouched[(size_t) i]) << i;
            }
        }
    }
}

TEST (TapeModelBank, EmbeddedDocumentsFillTheSlotsTheirFileNamesGiveInBothBanks)
{
    if (TapeModelBank::embeddedDocumentCount() == 0)
        GTEST_SKIP() << "No model documents are embedded (resources/models/slotNN_<tape>_<tone>.json).";

    auto bank = makeBank();
    // The return value must equal the number of slots, so a single slot left without its document
    // fails here.
    EXPECT_EQ (bank->loadEmbeddedDocuments(), TapeModelBank::numSlots);

    const auto folder = juce::File (VARLOMO_SOURCE_DIR).getChildFile ("resources/models");
    std::vector<float> input (128);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.2f * std::sin (0.07f * (float) i);

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "slot*.json"))
    {
        const auto slot = TapeModelBank::slotForDocumentName (file.getFileName());
        SCOPED_TRACE (file.getFileName());
        // The search pattern is looser than the naming rule, so a file can match it and still get
        // 0, which must not be used as a slot below.
        ASSERT_NE (slot, 0);

        juce::MemoryBlock document;
        ASSERT_TRUE (file.loadFileAsData (document));
        RT_LSTM reference;
        reference.load_json (document);

        // Processing is in place, so the reference and the two banks each need their own copy of
        // the input.
        auto want = input, left = input, right = input;
        reference.process (want.data(), want.data(), 128);
        bank->leftModel (slot).process (left.data(), left.data(), 128);
        bank->rightModel (slot).process (right.data(), right.data(), 128);

        EXPECT_EQ (left, want);
        EXPECT_EQ (right, want);
        // Rules out a match that comes only from models passing the signal through unchanged.
        EXPECT_NE (want, input);
    }
}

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
    EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
    return block;
}

std::unique_ptr<TapeModelBank> makeBank()
{
    return std::make_unique<TapeModelBank>();
}

const juce::dsp::ProcessSpec stereoSpec{48000.0, 512, 2};

/** At 1 kHz the phases last 32, 43, 43 and 43 samples: short enough to follow sample by sample. */
const juce::dsp::ProcessSpec slowSpec{1000.0, 8, 2};

void runModels (TapeModelBank& bank, juce::AudioBuffer<float>& buffer)
{
    juce::dsp::AudioBlock<float> block (buffer);
    bank.process (juce::dsp::ProcessContextReplacing<float> (block));
}

/** A short stereo probe, different for every call so that recurrent state shows. */
juce::AudioBuffer<float> probe (int call)
{
    juce::AudioBuffer<float> buffer (2, 64);
    for (int i = 0; i < 64; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.3f * std::sin (0.05f * (float) (64 * call + i) + (float) c));
    return buffer;
}

/** Runs a probe through the bank's models and checks that both channels come out as the
    reference pair gives them (nullptr: as the pass-through of a slot without a document).
*/
void expectPlays (
    TapeModelBank& bank, int call, RT_LSTM* referenceLeft, RT_LSTM* referenceRight, float bias = 1.0f)
{
    auto buffer = probe (call);
    auto want = buffer;
    runModels (bank, buffer);

    // A stereo bank runs a plain pair as one pair (RT_LSTM::processPair), a conditioned pair one
    // model after the other.
    if (referenceLeft != nullptr && referenceRight != nullptr && referenceLeft->inputSize < 2)
        RT_LSTM::processPair (*referenceLeft,
                              *referenceRight,
                              want.getReadPointer (0),
                              want.getWritePointer (0),
                              want.getReadPointer (1),
                              want.getWritePointer (1),
                              64);

    for (int c = 0; c < 2; ++c)
    {
        auto* reference = c == 0 ? referenceLeft : referenceRight;
        auto* data = want.getWritePointer (c);

        if (reference != nullptr && reference->inputSize >= 2)
            reference->process (data, bias, data, 64);

        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (c, i), want.getSample (c, i)) << "channel " << c << ", sample " << i;
    }
}

/** Runs one switching step on a stereo block of ones and returns the gains it applied. */
std::vector<float> stepOnOnes (TapeModelBank& bank, int n, bool* swapped = nullptr)
{
    juce::AudioBuffer<float> buffer (2, n);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 1.0f, n);

    const auto didSwap = bank.applySwitchStep (juce::dsp::AudioBlock<float> (buffer));
    if (swapped != nullptr)
        *swapped = didSwap;

    std::vector<float> gains;
    for (int k = 0; k < n; ++k)
    {
        EXPECT_EQ (buffer.getSample (0, k), buffer.getSample (1, k));
        gains.push_back (buffer.getSample (0, k));
    }
    return gains;
}

int remaining (const TapeModelBank& bank)
{
    return bank.getSwitchSequence().getSamplesRemaining();
}

int totalSamples (const TapeModelBank& bank)
{
    const auto& sequence = bank.getSwitchSequence();
    return sequence.getHoldSamples() + sequence.getFadeOutSamples() + sequence.getMuteSamples() +
           sequence.getFadeInSamples();
}
} // namespace

TEST (TapeModelCatalogue, SlotsTrimsAndDocumentNames)
{
    struct SlotCase
    {
        int tape, tone, slot;
        float trimDb;
    };

    const SlotCase slots[] = {{1, 1, 1, -1.17523f},
                              {3, 2, 7, -3.01774f},
                              {1, 4, 13, -5.02289f},
                              {4, 1, 4, 0.46307f},
                              {1, 3, 9, 0.98181f},
                              {4, 4, 16, -2.70436f},
                              {2, 3, 10, -4.36537f}};

    for (const auto& c : slots)
    {
        EXPECT_EQ (TapeModelBank::tapeModelSlot (c.tape, c.tone), c.slot);
        EXPECT_FLOAT_EQ (TapeModelBank::levelTrimDbFor (c.tape, c.tone), c.trimDb);
    }

    for (const auto& [tape, tone] : {std::pair{0, 1}, {5, 1}, {1, 0}, {2, 5}})
        EXPECT_EQ (TapeModelBank::levelTrimDbFor (tape, tone), 0.0f);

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

TEST (TapeModelBank, SelectionPlaysTheChosenSlotInBothBanksFromTheSwapOn)
{
    const auto plain = fixtureDocument ("plain.json");
    const auto conditioned = fixtureDocument ("conditioned.json");
    auto bank = makeBank();
    bank->loadDocument (7, plain);
    bank->loadDocument (13, conditioned);
    bank->prepare (slowSpec, 1, 1, false);
    bank->setBias (1.0f);

    // The twins share their weights as the bank's two banks do.
    RT_LSTM left7, right7, left13, right13;
    left7.load_json (plain);
    right7.setWeights (left7.getWeights());
    left13.load_json (conditioned);
    right13.setWeights (left13.getWeights());

    auto call = 0;

    for (int i = 0; i < 3; ++i) // no sequence after prepare: the pass-through of slot 1 plays
    {
        expectPlays (*bank, call++, nullptr, nullptr);
        EXPECT_EQ (stepOnOnes (*bank, 8), std::vector<float> (8, 1.0f));
    }

    // Blocks of 8 at 1 kHz: the mute starts at sample 75, so the swap comes at the end of block 9.
    const auto runSequence = [&] (RT_LSTM* oldLeft, RT_LSTM* oldRight, RT_LSTM* newLeft, RT_LSTM* newRight)
    {
        EXPECT_EQ (remaining (*bank), totalSamples (*bank));

        for (int block = 0; remaining (*bank) > 0; ++block)
        {
            SCOPED_TRACE ("block " + std::to_string (block));
            if (block <= 9)
                expectPlays (*bank, call++, oldLeft, oldRight);
            else
                expectPlays (*bank, call++, newLeft, newRight);

            bool swapped = false;
            stepOnOnes (*bank, 8, &swapped);
            EXPECT_EQ (swapped, block == 9);
        }
    };

    // Tape 3, tone 2 is slot 7.
    bank->setSelection (3, 2, false);
    runSequence (nullptr, nullptr, &left7, &right7);

    // Tape 1, tone 4 is slot 13, a conditioned model, which gets Bias as its control value.
    bank->setSelection (1, 4, false);
    runSequence (&left7, &right7, &left13, &right13);

    // A tone outside the catalogue chooses nothing and starts nothing.
    bank->setSelection (1, 7, false);
    EXPECT_EQ (remaining (*bank), 0);
    EXPECT_EQ (stepOnOnes (*bank, 8), std::vector<float> (8, 1.0f));
    expectPlays (*bank, call++, &left13, &right13);

    // Nor does the same choice again.
    bank->setSelection (1, 7, false);
    EXPECT_EQ (remaining (*bank), 0);
}

TEST (TapeModelBank, SwitchingEnvelopeIsTimedInSamplesAtEveryBlockSize)
{
    // At 1 kHz: hold 0 .. 31, fade-out 32 .. 74, mute from 75 for 43 samples, fade-in over 43.
    // The swap comes at the first block boundary at or after sample 75; a boundary beyond the
    // mute's own end (118) holds the mute until it, so the fade-in starts there.
    const auto expectedGain = [] (int p, int muteEnd)
    {
        if (p < 32)
            return 1.0f;
        if (p < 75)
            return 1.0f - (float) (p - 32) / 43.0f;
        if (p < muteEnd)
            return 0.0f;
        if (p < muteEnd + 43)
            return (float) (p - muteEnd) / 43.0f;
        return 1.0f;
    };

    struct BlockCase
    {
        int blockSize, swapAt, muteEnd;
    };

    for (const auto& c : {BlockCase{1, 75, 118},
                          BlockCase{8, 80, 118},
                          BlockCase{75, 75, 118},
                          BlockCase{100, 100, 118},
                          BlockCase{128, 128, 128},
                          BlockCase{400, 400, 400}})
    {
        SCOPED_TRACE ("block size " + std::to_string (c.blockSize));
        auto bank = makeBank();
        bank->prepare (slowSpec, 1, 1, false);
        bank->setSelection (2, 1, false);

        std::vector<float> gains;
        int swapAt = -1;

        while (gains.size() < 600)
        {
            bool swapped = false;
            const auto block = stepOnOnes (*bank, c.blockSize, &swapped);
            gains.insert (gains.end(), block.begin(), block.end());

            if (swapped)
            {
                EXPECT_EQ (swapAt, -1) << "a second swap";
                swapAt = (int) gains.size();
            }
        }

        EXPECT_EQ (swapAt, c.swapAt);
        EXPECT_EQ (remaining (*bank), 0);

        for (int p = 0; p < (int) gains.size(); ++p)
            ASSERT_NEAR (gains[(size_t) p], expectedGain (p, c.muteEnd), 1.0e-6f) << "sample " << p;
    }

    // At 48 kHz the phases are 32 ms and 43 ms long whatever the block size.
    auto bank = makeBank();
    bank->prepare (stereoSpec, 1, 1, false);
    const auto& sequence = bank->getSwitchSequence();
    EXPECT_EQ (sequence.getHoldSamples(), 1536);
    EXPECT_EQ (sequence.getFadeOutSamples(), 2064);
    EXPECT_EQ (sequence.getMuteSamples(), 2064);
    EXPECT_EQ (sequence.getFadeInSamples(), 2064);
}

TEST (TapeModelBank, RestartsAndRepeatedChoices)
{
    auto bank = makeBank();
    bank->loadDocument (3, fixtureDocument ("plain.json"));
    bank->prepare (stereoSpec, 1, 1, false);
    EXPECT_EQ (remaining (*bank), 0); // prepare starts no sequence
    bank->setSelection (1, 1, false); // the choice prepared with starts nothing either
    EXPECT_EQ (remaining (*bank), 0);
    EXPECT_EQ (stepOnOnes (*bank, 64), std::vector<float> (64, 1.0f));

    // Ultra Mode alone runs the whole sequence with the same models.
    const auto total = totalSamples (*bank);
    bank->setSelection (1, 1, true);
    EXPECT_EQ (remaining (*bank), total);

    // Two tape changes a few blocks apart: the sequence restarts each time, the last one wins.
    for (int i = 0; i < 5; ++i)
        stepOnOnes (*bank, 64);
    EXPECT_EQ (remaining (*bank), total - 5 * 64);
    bank->setSelection (2, 1, true);
    EXPECT_EQ (remaining (*bank), total);
    for (int i = 0; i < 3; ++i)
        stepOnOnes (*bank, 64);
    bank->setSelection (3, 1, true);
    EXPECT_EQ (remaining (*bank), total);

    // A restart from the editor during the sequence: taken by the next step, which is the first
    // of a whole new sequence with the same pending models.
    for (int i = 0; i < 40; ++i)
        stepOnOnes (*bank, 64);
    bank->restartModelSwitch();
    EXPECT_TRUE (bank->getSwitchSequence().isRestartRequested());
    EXPECT_EQ (stepOnOnes (*bank, 4), std::vector<float> (4, 1.0f));
    EXPECT_FALSE (bank->getSwitchSequence().isRestartRequested());
    EXPECT_EQ (remaining (*bank), total - 4);

    for (int i = 0; i < 1000 && remaining (*bank) > 0; ++i)
    {
        bank->setSelection (3, 1, true);
        stepOnOnes (*bank, 64);
    }

    EXPECT_EQ (remaining (*bank), 0);

    // Slot 3, the one slot with a document, plays in both banks: the probe comes out changed.
    const auto before = probe (7);
    auto after = before;
    runModels (*bank, after);

    for (int c = 0; c < 2; ++c)
        EXPECT_NE (std::vector<float> (after.getReadPointer (c), after.getReadPointer (c) + 64),
                   std::vector<float> (before.getReadPointer (c), before.getReadPointer (c) + 64));
}

TEST (TapeModelBank, EmptyBlocksNeitherSwapNorCount)
{
    auto bank = makeBank();
    bank->loadDocument (12, fixtureDocument ("plain.json"));
    bank->prepare (slowSpec, 1, 1, false);
    bank->setSelection (4, 3, false);
    const auto total = totalSamples (*bank);

    juce::AudioBuffer<float> empty (2, 0);
    for (int i = 0; i < 7; ++i)
        EXPECT_FALSE (bank->applySwitchStep (juce::dsp::AudioBlock<float> (empty)));
    EXPECT_EQ (remaining (*bank), total);

    bool swapped = false;
    stepOnOnes (*bank, 74, &swapped); // up to the last fade-out sample
    EXPECT_FALSE (swapped);
    EXPECT_FALSE (bank->applySwitchStep (juce::dsp::AudioBlock<float> (empty)));
    EXPECT_EQ (remaining (*bank), total - 74);

    juce::AudioBuffer<float> silent (2, 16);
    silent.clear();
    EXPECT_TRUE (bank->applySwitchStep (juce::dsp::AudioBlock<float> (silent)));
    EXPECT_EQ (silent.getMagnitude (0, 16), 0.0f);
    EXPECT_EQ (remaining (*bank), total - 90);

    RT_LSTM left, right;
    left.load_json (fixtureDocument ("plain.json"));
    right.setWeights (left.getWeights());
    expectPlays (*bank, 0, &left, &right);
}

TEST (TapeModelBank, PrepareSettlesTheSelectedPairAtRestWithNoSequence)
{
    auto bank = makeBank();
    const auto document = fixtureDocument ("plain.json");
    bank->loadDocument (12, document);

    std::vector<float> input (256);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.3f * std::sin (0.05f * (float) i);

    auto runLeft = [&]
    {
        auto data = input;
        juce::AudioBuffer<float> buffer (1, 256);
        buffer.copyFrom (0, 0, data.data(), 256);
        runModels (*bank, buffer);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 256);
    };

    bank->prepare (stereoSpec, 4, 3, false);
    EXPECT_EQ (remaining (*bank), 0);

    // The model starts where a fresh model ends up after restSettleSteps of silence.
    RT_LSTM reference;
    reference.load_json (document);
    reference.reset();
    std::vector<float> silence ((size_t) TapeModelBank::restSettleSteps, 0.0f);
    reference.process (silence.data(), silence.data(), (int) silence.size());
    auto want = input;
    reference.process (want.data(), want.data(), 256);

    const auto first = runLeft();
    EXPECT_EQ (first, want);
    runLeft(); // the recurrent state moves on
    bank->prepare (stereoSpec, 4, 3, false);
    EXPECT_EQ (runLeft(), first);
    EXPECT_NE (first, input); // a loaded model, not the pass-through

    // Outside the catalogue, prepare falls back to slot 1.
    bank->prepare (stereoSpec, 1, 9, false);
    EXPECT_EQ (runLeft(), input);
}

TEST (TapeModelBank, ModelStageRunsEachChannelsModelWithTheRightOverload)
{
    for (const auto* name : {"plain.json", "conditioned.json"})
    {
        SCOPED_TRACE (name);
        const auto document = fixtureDocument (name);
        auto bank = makeBank();
        bank->loadDocument (6, document);

        RT_LSTM reference, referenceRight;
        reference.load_json (document);
        referenceRight.setWeights (reference.getWeights());
        TapeModelBank::settleAtRest (reference, 1.0f); // the bank settles with its bias before any setBias
        TapeModelBank::settleAtRest (referenceRight, 1.0f);

        bank->prepare ({48000.0, 200, 3}, 2, 2, false);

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
            const auto bias = 0.5f + (float) block;
            auto copy = buffer;
            bank->setBias (bias);
            runModels (*bank, copy);

            // A plain pair runs through RT_LSTM::processPair: both channels' recurrences together.
            auto want = expected;
            auto wantRight = expected;
            if (reference.inputSize >= 2)
                reference.process (want.data(), bias, want.data(), 200);
            else
                RT_LSTM::processPair (reference,
                                      referenceRight,
                                      want.data(),
                                      want.data(),
                                      wantRight.data(),
                                      wantRight.data(),
                                      200);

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
    ASSERT_EQ (ModelLibrary::embedded()->size(), TapeModelBank::numSlots);

    auto bank = makeBank();
    EXPECT_EQ (bank->loadEmbeddedDocuments(), TapeModelBank::numSlots);

    const auto folder = juce::File (VARLOMO_SOURCE_DIR).getChildFile ("resources/models");
    std::vector<float> input (128);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.2f * std::sin (0.07f * (float) i);

    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "slot*.json"))
    {
        const auto slot = TapeModelBank::slotForDocumentName (file.getFileName());
        SCOPED_TRACE (file.getFileName());
        ASSERT_NE (slot, 0);

        juce::MemoryBlock document;
        ASSERT_TRUE (file.loadFileAsData (document));
        RT_LSTM reference;
        reference.load_json (document);

        auto want = input, left = input, right = input;
        reference.process (want.data(), want.data(), 128);
        bank->leftModel (slot).process (left.data(), left.data(), 128);
        bank->rightModel (slot).process (right.data(), right.data(), 128);

        EXPECT_EQ (left, want);
        EXPECT_EQ (right, want);
        EXPECT_NE (want, input);
    }
}

TEST (TapeModelBank, EveryBankOfTheProcessRunsOneCopyOfTheWeightsWithStateOfItsOwn)
{
    auto first = makeBank();
    auto second = makeBank();
    ASSERT_EQ (first->loadEmbeddedDocuments(), TapeModelBank::numSlots);
    ASSERT_EQ (second->loadEmbeddedDocuments(), TapeModelBank::numSlots);

    for (int slot = 1; slot <= TapeModelBank::numSlots; ++slot)
    {
        const auto* weights = first->leftModel (slot).getWeights().get();
        EXPECT_EQ (first->rightModel (slot).getWeights().get(), weights) << slot;
        EXPECT_EQ (second->leftModel (slot).getWeights().get(), weights) << slot;
        for (int other = 1; other < slot; ++other)
            EXPECT_NE (first->leftModel (other).getWeights().get(), weights) << slot << " and " << other;
    }

    // A document loaded into one bank's slot is parsed once for both channels and leaves the
    // other bank's slot alone.
    first->loadDocument (3, fixtureDocument ("plain.json"));
    EXPECT_EQ (first->rightModel (3).getWeights(), first->leftModel (3).getWeights());
    EXPECT_NE (second->leftModel (3).getWeights(), first->leftModel (3).getWeights());

    // The state is each model's own: running one model leaves its twins where they were.
    std::vector<float> input (256, 0.25f), a (256), b (256), c (256);
    first->leftModel (7).process (input.data(), a.data(), 256);
    first->leftModel (7).process (input.data(), a.data(), 256);
    first->rightModel (7).process (input.data(), b.data(), 256);
    second->leftModel (7).process (input.data(), c.data(), 256);
    EXPECT_NE (a, b);
    EXPECT_EQ (b, c);
}

TEST (TapeModelBank, EachModeRunsTheStateDelayOfItsRateFromTheSwapOn)
{
    struct Case
    {
        double normalRate, ultraRate, normalDelay, ultraDelay;
    };

    // 48 kHz and 44.1 kHz hosts with the training rate of the shipped documents.
    const auto training = Catalogue::trainingRate;
    for (const auto& c : {Case{2.0 * 48000.0, 4.0 * 48000.0, 96000.0 / training, 192000.0 / training},
                          Case{2.0 * 44100.0, 4.0 * 44100.0, 88200.0 / training, 176400.0 / training}})
    {
        SCOPED_TRACE (c.normalRate);
        auto bank = makeBank();
        bank->loadDocument (7, fixtureDocument ("plain.json"));
        bank->loadDocument (2, fixtureDocument ("plain.json"));

        // Tape 3, tone 2 is slot 7.
        bank->prepare (slowSpec, 3, 2, false, c.normalRate, c.ultraRate);
        EXPECT_DOUBLE_EQ (bank->stateDelayFor (false), c.normalDelay);
        EXPECT_DOUBLE_EQ (bank->stateDelayFor (true), c.ultraDelay);
        EXPECT_DOUBLE_EQ (bank->leftModel (7).getStateDelay(), c.normalDelay);
        EXPECT_DOUBLE_EQ (bank->rightModel (7).getStateDelay(), c.normalDelay);

        // Ultra Mode on: the playing pair keeps its delay until the swap; the pair that comes
        // in, the same slot here, runs the Ultra delay from the swap on.
        bank->setSelection (3, 2, true);
        bool swapped = false;
        while (!swapped)
        {
            EXPECT_FALSE (bank->isUltraActive());
            EXPECT_DOUBLE_EQ (bank->leftModel (7).getStateDelay(), c.normalDelay);
            stepOnOnes (*bank, 8, &swapped);
        }
        EXPECT_TRUE (bank->isUltraActive());
        EXPECT_DOUBLE_EQ (bank->leftModel (7).getStateDelay(), c.ultraDelay);
        EXPECT_DOUBLE_EQ (bank->rightModel (7).getStateDelay(), c.ultraDelay);
        while (remaining (*bank) > 0)
            stepOnOnes (*bank, 8);

        // A change of slot in Ultra Mode brings the Ultra delay with the incoming pair.
        bank->setSelection (2, 1, true);
        while (remaining (*bank) > 0)
            stepOnOnes (*bank, 8);
        EXPECT_DOUBLE_EQ (bank->leftModel (2).getStateDelay(), c.ultraDelay);

        // Prepared in Ultra Mode, the pair runs the Ultra delay at once.
        bank->prepare (slowSpec, 3, 2, true, c.normalRate, c.ultraRate);
        EXPECT_DOUBLE_EQ (bank->leftModel (7).getStateDelay(), c.ultraDelay);
    }
}

TEST (TapeModelBank, SettlingReachesRestAtEveryStateDelay)
{
    // The longest-settling shipped document, from a cleared state, comes to within 1e-6 of its
    // rest output with every delay: a delay of R runs ceil (R) times the steps, so that each of
    // its delayed recurrences takes restSettleSteps of them. Every delay rests where the plain
    // recurrence does, up to the rounding of the interpolation taps.
    auto bank = makeBank();
    bank->loadEmbeddedDocuments();
    auto& model = bank->leftModel (16);

    std::vector<float> silence (40000, 0.0f), settled (64), later (40000);
    TapeModelBank::settleAtRest (model, 1.0f);
    model.process (silence.data(), later.data(), 40000);
    const auto plainRest = later.back();

    for (const auto ratio : {2.0, 1.8375, 0.91875, 4.0})
    {
        SCOPED_TRACE (ratio);
        model.setStateDelay (ratio);
        TapeModelBank::settleAtRest (model, 1.0f);
        model.process (silence.data(), settled.data(), 64);
        model.process (silence.data(), later.data(), 40000);
        const auto rest = later.back();

        // The retrained documents keep slow modes (forget gates near 1) that the settling has not
        // quite finished: the delays' rests lie up to 3e-5 from the plain one, -90 dBFS of DC.
        for (const auto v : settled)
            ASSERT_NEAR (v, rest, 1e-6f);
        EXPECT_NEAR (rest, plainRest, 1e-4f);
    }
}

TEST (TapeModelBank, PrepareStartsTheEmbeddedModelsFromTheLibrarysRestState)
{
    // prepare copies the rest state the library worked out once per process instead of settling
    // the pair: the pair must then play exactly as a model settled over silence at the same
    // state delay (whole ratios settle each chain to the same state bit for bit; a fractional
    // ratio settles towards it, within 3e-5 after restSettleSteps on the retrained documents,
    // whose slowest modes are still decaying). A document loaded over an embedded one settles
    // itself.
    auto bank = makeBank();
    bank->loadEmbeddedDocuments();
    bank->prepareRestStates();
    const auto probeLeft = [] (TapeModelBank& b)
    {
        auto buffer = probe (3);
        runModels (b, buffer);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
    };
    const auto settledReference = [] (const RT_LSTM& source, double ratio)
    {
        RT_LSTM reference;
        reference.setWeights (source.getWeights());
        reference.setStateDelay (ratio);
        TapeModelBank::settleAtRest (reference, 1.0f);
        auto buffer = probe (3);
        reference.process (buffer.getWritePointer (0), buffer.getWritePointer (0), 64);
        return std::vector<float> (buffer.getReadPointer (0), buffer.getReadPointer (0) + 64);
    };

    for (const auto runRate : {96000.0, 192000.0, 176400.0})
    {
        SCOPED_TRACE (runRate);
        const auto ratio = runRate / Catalogue::trainingRate;
        bank->prepare (stereoSpec, 4, 4, false, runRate, runRate);
        const auto played = probeLeft (*bank);
        const auto want = settledReference (bank->leftModel (16), ratio);

        for (size_t i = 0; i < want.size(); ++i)
            if (ratio == std::round (ratio))
                ASSERT_EQ (played[i], want[i]) << i;
            else
                ASSERT_NEAR (played[i], want[i], 1e-4f) << i;
    }

    bank->loadDocument (16, fixtureDocument ("plain.json"));
    bank->prepare (stereoSpec, 4, 4, false);
    EXPECT_EQ (probeLeft (*bank), settledReference (bank->leftModel (16), 1.0));
}

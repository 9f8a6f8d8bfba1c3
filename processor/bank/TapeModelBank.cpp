/*
 * Runs a left and a right model for the chosen tape and tone, and swaps in another pair under
 * cover of the switching sequence. Selection, sequence and audio meet in two pairs of fields:
 * setSelection writes the pending slot and mode, applySwitchStep copies them to the active ones at
 * the swap, and process uses only the active slot. Within a block the caller runs setSelection,
 * then process, then applySwitchStep. Rest states, looked up by prepareRestStates before prepare,
 * let reset and the swap copy a settled state instead of running silence.
 */
#include "TapeModelBank.h"

#include <array>
#include <cmath>

namespace
{
bool inCatalogue (int tape, int tone) noexcept
{
    return tape >= 1 && tape <= Catalogue::numTapes && tone >= 1 && tone <= Catalogue::numTones;
}

} // namespace

float TapeModelBank::levelTrimDbFor (int tape, int tone) noexcept
{
    // Slots count from 1 and the table from 0: tape 2 with tone 3 is slot 4 x 2 + 2 = 10, read at
    // index 9.
    return inCatalogue (tape, tone) ? modelLevelTrimDb[(size_t) (tapeModelSlot (tape, tone) - 1)] : 0.0f;
}

int TapeModelBank::slotForDocumentName (const juce::String& fileName)
{
    // The length test comes before the indexed reads, so positions 4 to 6 exist when they are
    // looked at.
    if (!fileName.startsWith ("slot") || fileName.length() < 7 || fileName[6] != '_' ||
        !juce::CharacterFunctions::isDigit (fileName[4]) ||
        !juce::CharacterFunctions::isDigit (fileName[5]) || !fileName.endsWithIgnoreCase (".json"))
        return 0;

    // The end index is exclusive: "slot07_a_b.json" gives "07" and slot 7, while "slot17_a_b.json"
    // gives 17, which is out of range and becomes 0.
    const auto slot = fileName.substring (4, 6).getIntValue();
    return slot >= 1 && slot <= numSlots ? slot : 0;
}

int TapeModelBank::loadEmbeddedDocuments()
{
    library = ModelLibrary::embedded();
    int loaded = 0;

    for (int slot = 1; slot <= numSlots; ++slot)
    {
        if (auto weights = library->weightsFor (slot))
        {
            leftModel (slot).setWeights (weights);
            // The left model must be served first, since the move gives up this pointer.
            rightModel (slot).setWeights (std::move (weights));
            ++loaded;
        }
    }

    return loaded;
}

void TapeModelBank::loadDocument (int slot, const juce::MemoryBlock& document)
{
    jassert (slot >= 1 && slot <= numSlots);
    auto& left = leftModel (slot);
    left.load_json (document);
    // The cached rest state belongs to the library's weights, not to the ones just parsed. With
    // nullptr here, reset settles this slot by running silence.
    restStates[(size_t) (slot - 1)] = nullptr;
    rightModel (slot).setWeights (left.getWeights());
    rightModel (slot).inputSize = left.inputSize;
}

void TapeModelBank::prepare (const juce::dsp::ProcessSpec& spec, int tape, int tone, bool ultraMode) noexcept
{
    prepare (spec, tape, tone, ultraMode, Catalogue::trainingRate, Catalogue::trainingRate);
}

void TapeModelBank::prepare (const juce::dsp::ProcessSpec& spec,
                             int tape,
                             int tone,
                             bool ultraMode,
                             double normalRunRate,
                             double ultraRunRate) noexcept
{
    normalDelay = StateDelay::ratioOf (normalRunRate, Catalogue::trainingRate);
    ultraDelay = StateDelay::ratioOf (ultraRunRate, Catalogue::trainingRate);

    // Every model in both banks gets the delay, and before the reset below, because settleAtRest
    // reads it to work out how many steps to run.
    for (auto* bank : {&tapeModelsLeft, &tapeModelsRight})
        for (auto& model : *bank)
            model.setStateDelay (stateDelayFor (ultraMode));

    // The pending slot is set as well, so that a restart requested before any new selection swaps
    // in the same pair.
    activeSlot = pendingSlot = inCatalogue (tape, tone) ? tapeModelSlot (tape, tone) : 1;
    modelChannels = juce::jmin ((int) spec.numChannels, 2);
    modelConditioned = leftModel (activeSlot).inputSize >= 2;
    modelsReady = true;

    // The choice prepared with is the one that plays: the first blocks run no switching sequence.
    lastTapeChoice = tape;
    lastToneChoice = tone;
    lastUltraState = ultraMode;
    pendingUltra = activeUltra = ultraMode;
    selectionDirty = false;
    switchSequence.prepare (spec.sampleRate);
    reset();
}

void TapeModelBank::prepareRestStates()
{
    for (int slot = 1; slot <= numSlots; ++slot)
    {
        const auto& weights = leftModel (slot).getWeights();
        // Compares pointers, not values: a slot filled by loadDocument holds its own weights
        // object and so gets no library rest state.
        const auto ownsLibraryWeights =
            library != nullptr && weights != nullptr && weights == library->weightsFor (slot);
        // A raw pointer into the library, which the library member keeps alive.
        restStates[(size_t) (slot - 1)] = ownsLibraryWeights ? library->restStateFor (slot) : nullptr;
    }
}

void TapeModelBank::reset() noexcept
{
    if (activeSlot == 0)
        return;

    // Only plain models can take the stored state. A conditioned model's rest depends on the bias,
    // so it is settled below with the current one.
    if (const auto* rest = restStates[(size_t) (activeSlot - 1)]; rest != nullptr && !modelConditioned)
    {
        for (auto* model : {&leftModel (activeSlot), &rightModel (activeSlot)})
            model->setPlainState (rest->hidden.data(), rest->cell.data());
        return;
    }

    settleAtRest (leftModel (activeSlot), bias);
    settleAtRest (rightModel (activeSlot), bias);
}

void TapeModelBank::settleAtRest (RT_LSTM& model, float bias) noexcept
{
    // From a cleared state a model's output starts about 0.1 away from its rest value (a DC step
    // at the first sample) and the shipped models come within 1e-6 of rest in at most about
    // 13,000 steps; restSettleSteps of silence take every model there.
    model.reset();

    constexpr int chunk = 256;
    const std::array<float, chunk> silence{};
    std::array<float, chunk> output{};
    // A fractional delay is rounded up: a delay of 1.5 counts as 2 and gives 32768 steps, run as
    // 128 chunks of 256.
    const auto steps = restSettleSteps * juce::jmax (1, (int) std::ceil (model.getStateDelay()));

    for (int done = 0; done < steps; done += chunk)
    {
        if (model.inputSize >= 2)
            model.process (silence.data(), bias, output.data(), chunk);
        else
            model.process (silence.data(), output.data(), chunk);
    }
}

void TapeModelBank::setSelection (int tape, int tone, bool ultraMode) noexcept
{
    // The last choices are updated even when they lie outside the catalogue, so an unchanged
    // choice returns early on later blocks and a return to a valid one counts as a change.
    if (ultraMode != lastUltraState)
    {
        selectionDirty = true;
        lastUltraState = ultraMode;
        pendingUltra = ultraMode;
    }

    if (tape != lastTapeChoice)
    {
        selectionDirty = true;
        lastTapeChoice = tape;
    }

    if (tone != lastToneChoice)
    {
        selectionDirty = true;
        lastToneChoice = tone;
    }

    if (!selectionDirty)
        return;

    if (inCatalogue (tape, tone))
    {
        // A selection made before the swap overwrites the pending slot and starts the sequence
        // over, so only the latest choice is swapped in.
        pendingSlot = tapeModelSlot (tape, tone);
        switchSequence.start();
        modelsReady = true;
    }
    else
    {
        // No sequence runs that could carry the change.
        activeUltra = pendingUltra;

        // Slot 0 means no pair has been chosen yet, and leftModel (0) would index before the start
        // of the array.
        if (activeSlot != 0)
        {
            leftModel (activeSlot).setStateDelay (stateDelayFor (activeUltra));
            rightModel (activeSlot).setStateDelay (stateDelayFor (activeUltra));
        }
    }

    selectionDirty = false;
}

void TapeModelBank::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    if (!modelsReady || activeSlot == 0)
        return;

    auto& block = context.getOutputBlock();
    const auto numSamples = (int) block.getNumSamples();
    const auto channels = juce::jmin ((int) block.getNumChannels(), modelChannels);

    // Two plain channels go through one joint call. Conditioned models need the bias as a second
    // input, so they take the loop below, as mono does.
    if (channels == 2 && !modelConditioned)
    {
        auto* left = block.getChannelPointer (0);
        auto* right = block.getChannelPointer (1);
        RT_LSTM::processPair (
            leftModel (activeSlot), rightModel (activeSlot), left, left, right, right, numSamples);
        return;
    }

    for (int c = 0; c < channels; ++c)
    {
        auto& model = c == 0 ? leftModel (activeSlot) : rightModel (activeSlot);
        auto* data = block.getChannelPointer ((size_t) c);

        if (modelConditioned)
            model.process (data, bias, data, numSamples);
        else
            model.process (data, data, numSamples);
    }
}

bool TapeModelBank::applySwitchStep (juce::dsp::AudioBlock<float> block) noexcept
{
    // Called for empty blocks too, since advance also takes a pending restart.
    const auto step = switchSequence.advance ((int) block.getNumSamples());

    if (step.swaps)
    {
        activeSlot = pendingSlot;
        activeUltra = pendingUltra;
        // Must follow the new active slot: process and reset choose the kind of model call by this
        // flag.
        modelConditioned = activeSlot != 0 && leftModel (activeSlot).inputSize >= 2;

        // The incoming pair runs at the rate of the mode it plays in, and from rest (where an
        // embedded model's rest state is known), not from wherever it stopped when it last
        // played: what it plays after the fade-in then depends neither on its history nor on
        // the block size.
        if (activeSlot != 0)
        {
            const auto* rest = restStates[(size_t) (activeSlot - 1)];

            for (auto* model : {&leftModel (activeSlot), &rightModel (activeSlot)})
            {
                model->setStateDelay (stateDelayFor (activeUltra));

                if (rest != nullptr && !modelConditioned)
                    model->setPlainState (rest->hidden.data(), rest->cell.data());
            }
        }
    }

    // The old pair rendered this block even when the step swaps. By then advance has moved the end
    // of the mute to the block's end or later, so no sample of the old pair gets a fade-in gain.
    switchSequence.apply (step, block);
    return step.swaps;
}

void TapeModelBank::recoverIfNotFinite() noexcept
{
    // Goes through the idle slots as well, because a model that is not playing keeps its state and
    // may be swapped in later.
    for (auto* bank : {&tapeModelsLeft, &tapeModelsRight})
        for (auto& model : *bank)
            model.recoverIfNotFinite();
}

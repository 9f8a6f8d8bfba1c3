/*
 * Keeps one pair of models, left and right, per tape and tone combination, and moves between pairs
 * without a click. Documents are loaded into their slots first; prepare then makes one pair active
 * at once, while select only marks a pair as pending and starts a countdown. process runs the
 * active pair, and each applySwitchStep call takes the countdown one block further: fade out, swap
 * to the pending pair under silence, fade in. The sequence is therefore counted in blocks, not in
 * milliseconds.
 */
#include "TapeModelBank.h"

#include "VarlomoModels.h"

namespace
{
bool inCatalogue (int tape, int tone) noexcept
{
    return tape >= 1 && tape <= 4 && tone >= 1 && tone <= 4;
}

template <typename Visitor>
void forEachEmbeddedDocument (Visitor&& visit)
{
    for (int i = 0; i < VarlomoModels::namedResourceListSize; ++i)
    {
        // The two resource arrays run in parallel, so index i gives the file name here and the
        // lookup name below.
        const auto slot = TapeModelBank::slotForDocumentName (VarlomoModels::originalFilenames[i]);

        if (slot == 0)
            continue;

        int size = 0;
        const auto* data = VarlomoModels::getNamedResource (VarlomoModels::namedResourceList[i], size);

        if (data != nullptr && size > 0)
            visit (slot, data, (size_t) size);
    }
}
} // namespace

float TapeModelBank::levelTrimDbFor (int tape, int tone) noexcept
{
    return inCatalogue (tape, tone) ? modelLevelTrimDb[(size_t) (tapeModelSlot (tape, tone) - 1)] : 0.0f;
}

// Returns 0 for a name that belongs to no slot. "slot07_x.json" gives 7: two digits at positions 4
// and 5, then an underscore. The length test comes before the indexed reads so that they stay
// inside the string.
int TapeModelBank::slotForDocumentName (const juce::String& fileName)
{
    if (!fileName.startsWith ("slot") || fileName.length() < 7 || fileName[6] != '_' ||
        !juce::CharacterFunctions::isDigit (fileName[4]) ||
        !juce::CharacterFunctions::isDigit (fileName[5]) || !fileName.endsWithIgnoreCase (".json"))
        return 0;

    const auto slot = fileName.substring (4, 6).getIntValue();
    return slot >= 1 && slot <= numSlots ? slot : 0;
}

int TapeModelBank::embeddedDocumentCount()
{
    // Marking slots instead of counting visits makes two documents for the same slot count once.
    std::array<bool, numSlots> seen{};
    forEachEmbeddedDocument ([&] (int slot, const char*, size_t) { seen[(size_t) (slot - 1)] = true; });
    return (int) std::count (seen.begin(), seen.end(), true);
}

int TapeModelBank::loadEmbeddedDocuments()
{
    std::array<bool, numSlots> loaded{};

    forEachEmbeddedDocument (
        [&] (int slot, const char* data, size_t size)
        {
            loadDocument (slot, juce::MemoryBlock (data, size));
            loaded[(size_t) (slot - 1)] = true;
        });

    return (int) std::count (loaded.begin(), loaded.end(), true);
}

void TapeModelBank::loadDocument (int slot, const juce::MemoryBlock& document)
{
    jassert (slot >= 1 && slot <= numSlots);
    // Both sides get the same weights but remain separate objects, so each channel keeps its own
    // recurrent state.
    leftModel (slot).load_json (document);
    rightModel (slot).load_json (document);
}

void TapeModelBank::prepare (int tape, int tone) noexcept
{
    // A pair outside the catalogue falls back to slot 1, so the active pointers are never left
    // null here.
    const auto slot = inCatalogue (tape, tone) ? tapeModelSlot (tape, tone) : 1;

    activeModelLeft = pendingModelLeft = &leftModel (slot);
    activeModelRight = pendingModelRight = &rightModel (slot);
    modelConditioned = activeModelLeft->inputSize >= 2;
    modelSwitchCountdown.store (0);
    modelsReady = true;

    activeModelLeft->reset();
    activeModelRight->reset();
}

void TapeModelBank::select (int tape, int tone, bool ultraMode) noexcept
{
    if (ultraMode != lastUltraState)
    {
        selectionDirty = true;
        lastUltraState = ultraMode;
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

    // A choice outside the catalogue is remembered but starts nothing: the pending pair and the
    // countdown stay as they were. A change of Ultra Mode alone runs the full sequence with the
    // same pair.
    if (inCatalogue (tape, tone))
    {
        const auto slot = tapeModelSlot (tape, tone);
        pendingModelLeft = &leftModel (slot);
        pendingModelRight = &rightModel (slot);
        modelSwitchCountdown.store (15);
        modelsReady = true;
    }

    selectionDirty = false;
}

void TapeModelBank::process (juce::dsp::AudioBlock<float> block, float bias) noexcept
{
    if (!modelsReady)
        return;

    const auto numSamples = (int) block.getNumSamples();
    const auto channels = juce::jmin ((int) block.getNumChannels(), 2);

    for (int c = 0; c < channels; ++c)
    {
        auto* model = c == 0 ? activeModelLeft : activeModelRight;

        if (model == nullptr)
            continue;

        auto* data = block.getChannelPointer ((size_t) c);

        // A model with two or more inputs takes the bias as its second one; the flag is read from
        // the left model and holds for both.
        if (modelConditioned)
            model->process (data, bias, data, numSamples);
        else
            model->process (data, data, numSamples);
    }
}

float TapeModelBank::switchGain (int countdown, int k, int n) noexcept
{
    // Each fading block covers a quarter of the range. At countdown 11, sample 50 of 100 gets 0.75
    // - 0.125 = 0.625, and the next block starts at 0.5, where this one was heading.
    const auto ramp = 0.25f * (float) k / (float) n;

    switch (countdown)
    {
        case 12:
            return 1.0f - ramp;
        case 11:
            return 0.75f - ramp;
        case 10:
            return 0.5f - ramp;
        case 9:
            return 0.25f - ramp;
        case 8:
        case 7:
        case 6:
        case 5:
            return 0.0f;
        case 4:
            return ramp;
        case 3:
            return 0.25f + ramp;
        case 2:
            return 0.5f + ramp;
        case 1:
            return 0.75f + ramp;
        default:
            return 1.0f;
    }
}

// Returns true only for the block that swaps. From 15, three blocks pass unchanged (15 to 13),
// four fade out (12 to 9), four are silent (8 to 5) and four fade in (4 to 1).
bool TapeModelBank::applySwitchStep (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto countdown = modelSwitchCountdown.load();

    if (countdown <= 0)
        return false;

    const auto swapping = countdown == 8;

    if (swapping)
    {
        activeModelLeft = pendingModelLeft;
        activeModelRight = pendingModelRight;
        modelConditioned = activeModelLeft != nullptr && activeModelLeft->inputSize >= 2;
    }

    const auto channels = buffer.getNumChannels();
    const auto n = buffer.getNumSamples();

    if (channels > 0 && n > 0 && !buffer.hasBeenCleared())
    {
        if (countdown >= 5 && countdown <= 8)
        {
            buffer.clear();
        }
        else if (countdown <= 12)
        {
            auto* const* data = buffer.getArrayOfWritePointers();

            for (int k = 0; k < n; ++k)
            {
                const auto gain = switchGain (countdown, k, n);

                for (int c = 0; c < channels; ++c)
                    data[c][k] *= gain;
            }
        }
    }

    // An atomic decrement keeps a restart stored by another thread since the load above; writing
    // back countdown - 1 would erase it. Blocks without samples count as well.
    modelSwitchCountdown.fetch_sub (1);
    return swapping;
}

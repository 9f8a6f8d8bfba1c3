#pragma once

#include "models/RTNeuralLSTM.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <atomic>

/** The sixteen tape models (four tapes by four tones) in two banks, one per channel, and the
    sequence that hides a change of model from the listener.

    A selection picks a pending pair; the switching sequence then runs over fifteen blocks: three
    at full level, a fade-out over four, four silent blocks (the pending pair takes over at the
    first of them and settles while muted) and a fade-in over four. Everything here runs on the
    audio thread except construction, loading and restartModelSwitch.
*/
class TapeModelBank
{
public:
    static constexpr int numSlots = 16;

    /** The slot of a tape and tone, 1 .. 16: 4 x (tone - 1) + tape. */
    static constexpr int tapeModelSlot (int tape, int tone) noexcept { return 4 * (tone - 1) + tape; }

    /** The output level compensation of each slot's model in dB, indexed by slot - 1. */
    static constexpr std::array<float, numSlots> modelLevelTrimDb{
        -1.37266f,
        -1.41611f,
        -1.43655f,
        0.22868f,
        -2.43758f,
        -3.03848f,
        -3.18158f,
        -1.91881f,
        1.21502f,
        -4.26616f,
        -4.15002f,
        -2.40473f,
        -4.76861f,
        -4.60082f,
        -4.29245f,
        -2.99686f,
    };

    /** The trim for a tape and tone, 0 dB when either is outside 1 .. 4. */
    static float levelTrimDbFor (int tape, int tone) noexcept;

    /** The slot named by a model document's file name "slotNN_<tape>_<tone>.json", or 0 when the
        name does not have that form or NN is outside 1 .. 16.
    */
    static int slotForDocumentName (const juce::String& fileName);

    /** How many slot documents the build embeds (0 when it embeds none). */
    static int embeddedDocumentCount();

    /** Loads every embedded slot document into its slot of both banks (each document is parsed
        once per bank) and returns the number of slots loaded. Slots without a document keep zero
        weights, which pass the audio through. Message thread, before any processing.
    */
    int loadEmbeddedDocuments();

    /** Loads one document into a slot (1 .. 16) of both banks. Message thread, before processing. */
    void loadDocument (int slot, const juce::MemoryBlock& document);

    RT_LSTM& leftModel (int slot) noexcept { return tapeModelsLeft[(size_t) (slot - 1)]; }
    RT_LSTM& rightModel (int slot) noexcept { return tapeModelsRight[(size_t) (slot - 1)]; }

    /** Makes the pair of tape and tone active at once (slot 1 when either is outside 1 .. 4),
        with fresh recurrent state and no switching sequence. Called from prepareToPlay.
    */
    void prepare (int tape, int tone) noexcept;

    /** Once per processed block, before the model stage: a change of tape, tone or Ultra Mode
        chooses the pending pair and starts the sequence at 15 (also during a running one).
    */
    void select (int tape, int tone, bool ultraMode) noexcept;

    /** Runs the active models in place: channel 0 through the left model, channel 1 through the
        right one, further channels untouched. Conditioned models get bias as their control value.
        Does nothing until a prepare or a selection has made the models ready.
    */
    void process (juce::dsp::AudioBlock<float> block, float bias) noexcept;

    /** One step of the switching sequence on the buffer, then the count goes down by one. Returns
        true when this step swapped the pending pair in, so that the caller can clear the state of
        the filter that follows the models.
    */
    bool applySwitchStep (juce::AudioBuffer<float>& buffer) noexcept;

    /** The gain of sample k of n at a given count (1 .. 15); 0 during the silent blocks. */
    static float switchGain (int countdown, int k, int n) noexcept;

    /** Runs the whole sequence again with the same pending pair. Any thread. */
    void restartModelSwitch() noexcept { modelSwitchCountdown.store (15); }

    std::array<RT_LSTM, numSlots> tapeModelsLeft;
    std::array<RT_LSTM, numSlots> tapeModelsRight;

    RT_LSTM* activeModelLeft = nullptr;
    RT_LSTM* activeModelRight = nullptr;
    RT_LSTM* pendingModelLeft = nullptr;
    RT_LSTM* pendingModelRight = nullptr;

    bool modelConditioned = false;
    std::atomic<int> modelSwitchCountdown{0};
    bool modelsReady = false;
    bool selectionDirty = true;
    int lastTapeChoice = 0;
    int lastToneChoice = 0;
    bool lastUltraState = false;
};

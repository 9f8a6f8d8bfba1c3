#pragma once

#include "ModelLibrary.h"
#include "ModelSwitchSequence.h"
#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <memory>

/** The sixteen tape models (four tapes by four tones) in two banks, one per channel, and the
    sequence that hides a change of model from the listener.

    A selection picks a pending pair; the ModelSwitchSequence then fades the old pair out and the
    pending pair, which takes over at the first block boundary inside the mute, in. Everything
    here runs on the audio thread except construction, loading, prepare and restartModelSwitch.
*/
class TapeModelBank
{
public:
    /** Four tapes by four tones. */
    static constexpr int numSlots = Catalogue::numSlots;

    /** The slot of a tape and tone, 1 .. 16: 4 x (tone - 1) + tape. */
    static constexpr int tapeModelSlot (int tape, int tone) noexcept
    {
        return Catalogue::numTapes * (tone - 1) + tape;
    }

    /** The output level compensation of each slot's model in dB, indexed by slot - 1 (the
        catalogue's trims).
    */
    static constexpr std::array<float, numSlots> modelLevelTrimDb = Catalogue::levelTrimDb<float>;

    /** The trim for a tape and tone, 0 dB when either is outside 1 .. 4. */
    static float levelTrimDbFor (int tape, int tone) noexcept;

    /** The slot named by a model document's file name "slotNN_<tape>_<tone>.json", or 0 when the
        name does not have that form or NN is outside 1 .. 16.
    */
    static int slotForDocumentName (const juce::String& fileName);

    /** Gives every slot of both banks the weights of its embedded document from the process's
        ModelLibrary (built once per process, shared by every instance) and returns the number
        of slots filled. Slots without a document keep zero weights, which pass the audio
        through. Message thread, before any processing.
    */
    int loadEmbeddedDocuments();

    /** Loads one document into a slot (1 .. 16): parsed once, its weights shared by both banks.
        Message thread, before processing.
    */
    void loadDocument (int slot, const juce::MemoryBlock& document);

    /** The left bank's model of a slot (1 .. 16). */
    RT_LSTM& leftModel (int slot) noexcept { return tapeModelsLeft[(size_t) (slot - 1)]; }
    /** The right bank's model of a slot (1 .. 16). */
    RT_LSTM& rightModel (int slot) noexcept { return tapeModelsRight[(size_t) (slot - 1)]; }

    //==============================================================================
    /** Makes the pair of tape and tone active at once (slot 1 when either is outside 1 .. 4),
        settled at rest, with no switching sequence: the first block is processed like any later
        one. Tape, tone and Ultra Mode are the choice the first blocks bring, so that they start
        no sequence. The models run with the state of the step before (as at their training
        rate); the overload below sets the rates they run at. Models run on at most the first two of the
       prepared channels. Called from prepareToPlay; runs each active model over restSettleSteps samples of
       silence.
    */
    void prepare (const juce::dsp::ProcessSpec& spec, int tape, int tone, bool ultraMode) noexcept;

    /** The same, with the rates the models run at without and with Ultra Mode (the host rate
        times the oversampling factor). Each model feeds its state back from run rate /
        Catalogue::trainingRate steps ago; the pair that plays takes the delay of its mode, and
        a change of Ultra Mode brings the new mode's delay in with the swap.
    */
    void prepare (const juce::dsp::ProcessSpec& spec,
                  int tape,
                  int tone,
                  bool ultraMode,
                  double normalRunRate,
                  double ultraRunRate) noexcept;

    /** The state delay (StateDelay ratio) the models run with in a mode, as set by prepare. */
    double stateDelayFor (bool ultraMode) const noexcept { return ultraMode ? ultraDelay : normalDelay; }
    /** Gives the active pair the recurrent state they settle in over silence: the rest state the
        library worked out for an embedded document (see prepareRestStates), a copy; any other
        model runs restSettleSteps steps of silence per channel, which belongs in prepare rather
        than on the audio thread.
    */
    void reset() noexcept;

    /** Looks up the rest states of the embedded documents, which the first call in a process
        works out (ModelLibrary::restStateFor), so that a later prepare or reset only copies
        them. Message thread, before prepare.
    */
    void prepareRestStates();

    /** How many steps of silence take a model from a cleared state to rest. */
    static constexpr int restSettleSteps = 16384;

    /** Clears the model's state and runs it over restSettleSteps samples of silence (with bias as
        the control value of a conditioned model), times the model's state delay rounded up, so
        that each of its delayed recurrences takes restSettleSteps steps. Allocates nothing.
    */
    static void settleAtRest (RT_LSTM& model, float bias) noexcept;

    /** Once per processed block, before the model stage: a change of tape, tone or Ultra Mode
        chooses the pending pair and starts the whole switching sequence (also during a running
        one). A tape or tone outside the catalogue chooses nothing and starts nothing.
    */
    void setSelection (int tape, int tone, bool ultraMode) noexcept;

    /** The control value of conditioned models (Bias, 0.1 .. 3) for the following blocks. */
    void setBias (float newBias) noexcept { bias = newBias; }

    /** Runs the active models in place: channel 0 through the left model, channel 1 through the
        right one, further channels untouched. Does nothing until a prepare or a selection has made
        the models ready.
    */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** One step of the switching sequence on the block (once per block, also for a block without
        samples). Returns true when this step swapped the pending pair in, so that the caller can
        clear the state of the filter that follows the models. Ultra Mode changes with the swap.
    */
    bool applySwitchStep (juce::dsp::AudioBlock<float> block) noexcept;

    /** The Ultra Mode that the models run in now: a change of the switch takes effect at the swap
        of its switching sequence, while the output is muted, so that the change of oversampling
        and latency it brings is never heard.
    */
    bool isUltraActive() const noexcept { return activeUltra; }

    /** Runs the whole switching sequence again with the same pending pair, from the start of the
        next block. Any thread.
    */
    void restartModelSwitch() noexcept { switchSequence.requestRestart(); }

    /** The switching sequence, for observing where it stands. */
    const ModelSwitchSequence& getSwitchSequence() const noexcept { return switchSequence; }

    /** After an overflow: clears the recurrent state of every model whose state is not finite. */
    void recoverIfNotFinite() noexcept;

private:
    std::array<RT_LSTM, numSlots> tapeModelsLeft;
    std::array<RT_LSTM, numSlots> tapeModelsRight;

    /** The slots playing now and the slots the next swap brings in; 0 before any is chosen. */
    int activeSlot = 0;
    int pendingSlot = 0;

    /** Holds the shared weights of the embedded documents. */
    std::shared_ptr<const ModelLibrary> library;
    /** The library's rest state of each slot whose model runs the library's weights. */
    std::array<const ModelLibrary::RestState*, numSlots> restStates{};
    double normalDelay = 1.0;
    double ultraDelay = 1.0;

    ModelSwitchSequence switchSequence;
    int modelChannels = 2;
    float bias = 1.0f;
    bool modelConditioned = false;
    bool modelsReady = false;
    bool selectionDirty = true;
    int lastTapeChoice = 0;
    int lastToneChoice = 0;
    bool lastUltraState = false;
    bool pendingUltra = false;
    bool activeUltra = false;
};

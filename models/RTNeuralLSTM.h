#pragma once

#include "ModelWeights.h"
#include "StateDelay.h"
#include "kernels/LstmKernels.h"

#include <cstddef>
#include <memory>
#include <vector>

/** One tape model: a 40-unit LSTM network run sample by sample, with a skip connection that
    adds the input to the network's output.

    A plain model runs network1 on the audio alone; a conditioned model runs network2 on the pair
    (audio sample, control value), the control value ramping across each block. The weights are
    held through a pointer to immutable ModelWeights, which many models may share; each model has
    its own recurrent state, fed back through a StateDelay (one step unless setStateDelay says
    otherwise). Nothing is allocated after loading.
*/
class RT_LSTM
{
public:
    using Kernel = lstm::Kernel;

    /** Zero weights and state, inputSize 1: processing passes the input through. */
    RT_LSTM();

    /** Parses the model document of `size` bytes at `data` (no terminator needed) and loads its
        weights.

        The document selects its network by "model_data"/"input_size": 1 fills network1, 2 fills
        network2; any other value only sets inputSize and loads nothing. Every array is parsed and
        checked before anything is stored, so the model is either fully loaded or left as it was:
        - malformed JSON, a missing member or a value of the wrong type raises the JSON library's
          exception and leaves the model unchanged;
        - an array whose shape does not fit the selected width, or a number outside the float
          range, loads nothing (the model, inputSize included, keeps what it had).
        The recurrent state is not touched. The model then owns weights of its own (a copy of
        the ones it had, with the loaded network replaced). Message thread only; allocates while
        parsing.
    */
    void load_json (const void* data, std::size_t size);

    /** Parses a document as load_json does into weights that any number of models can share;
        nullptr when the document fills no network (a width other than 1 or 2, or an array that
        does not fit). The library's exceptions propagate.
    */
    static std::shared_ptr<const ModelWeights> parseWeights (const void* data, std::size_t size);

    /** Runs shared weights from now on (inputSize becomes theirs); nullptr is ignored. The state
        is not touched. Message thread, not while the model is processing.
    */
    void setWeights (std::shared_ptr<const ModelWeights> newWeights) noexcept;

    /** The weights this model runs. */
    const std::shared_ptr<const ModelWeights>& getWeights() const noexcept { return weights; }

    /** The plain and the conditioned network of the weights. */
    const LstmNetworkT<1>& network1() const noexcept { return weights->network1; }
    const LstmNetworkT<2>& network2() const noexcept { return weights->network2; }

    /** Feeds the recurrent state back from `ratio` steps ago, ratio being the rate the model
        runs at over the rate its document was trained at (StateDelay::ratioOf). 1, 2, 3 and 4
        run exactly; other ratios interpolate. The most recent state carries on, so a change
        between blocks does not jump. Allocates nothing; not while the model is processing.
    */
    void setStateDelay (double ratio) noexcept;

    /** The ratio set by setStateDelay (1 until then). */
    double getStateDelay() const noexcept { return plainState.getRatio(); }

    /** The recurrent state of the plain and of the conditioned network. */
    const StateDelay& getPlainState() const noexcept { return plainState; }
    const StateDelay& getConditionedState() const noexcept { return conditionedState; }

    /** The same, for a block of memory with getData() and getSize(), such as a juce::MemoryBlock;
        the models themselves do not depend on JUCE.
    */
    template <class MemoryBlock>
    auto load_json (const MemoryBlock& document) -> decltype (document.getData(), document.getSize(), void())
    {
        load_json (document.getData(), document.getSize());
    }

    /** Plain model: output[k] = network1 (input[k]) + input[k]. In place allowed; nothing happens
        for numSamples <= 0. Audio thread.
    */
    void process (const float* input, float* output, int numSamples) noexcept;

    /** Runs two plain models over numSamples samples each, as their own process calls would.
        When they run the same weights with the same exact state delay, their recurrences go
        through one multi-chain kernel call. In place allowed. Audio thread.
    */
    static void processPair (RT_LSTM& first,
                             RT_LSTM& second,
                             const float* firstInput,
                             float* firstOutput,
                             const float* secondInput,
                             float* secondOutput,
                             int numSamples) noexcept;

    /** Conditioned model: runs network2 on (input[k], p_k) and adds input[k]. When param differs
        from the previous block's value, p ramps from it in numSamples equal steps and reaches
        param on the last sample; otherwise p is param throughout. lastParam becomes param, also
        for numSamples <= 0 (then nothing is processed). In place allowed. Audio thread.
    */
    void process (const float* input, float param, float* output, int numSamples) noexcept;

    /** Clears h and c of the network in use (network1 when inputSize is 1, network2 otherwise).
        Weights, inputSize and the conditioning members stay.
    */
    void reset() noexcept;

    /** Gives the plain network the state h, c (numUnits floats each) at every step its state
        delay reads, as if it had come to rest there. Audio thread.
    */
    void setPlainState (const float* hidden, const float* cell) noexcept
    {
        plainState.setState (hidden, cell);
    }

    /** Clears h and c of both networks when any of them holds NaN or infinity, so that a model
        whose state an overflow has reached runs from finite state again. Audio thread.
    */
    void recoverIfNotFinite() noexcept;

    /** The kernels this build and processor can run, slowest first. */
    static std::vector<Kernel> availableKernels();

    /** Makes every model use `kernel` from the next process call; returns false (and changes
        nothing) when it is not available. For tests and benchmarks: the models start on
        lstm::bestKernel(). Not for use while audio is running.
    */
    static bool setKernel (Kernel kernel) noexcept;

    /** The kernel process calls use now. */
    static Kernel getKernel() noexcept;

    /** Network width read from the document: 1 plain, 2 conditioned. */
    int inputSize = 1;
    /** Control value at the end of the previous conditioned block. */
    float lastParam = 0.0f;
    /** Per-sample increment of the control value in the current block. */
    float paramStep = 0.0f;
    /** Whether the control value ramps in the current block. */
    bool paramRamping = false;

private:
    std::shared_ptr<const ModelWeights> weights;
    StateDelay plainState, conditionedState;
};

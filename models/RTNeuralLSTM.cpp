/*
 * Turns JSON model documents into weights and runs them over audio. Loading goes through
 * parseNetwork, which checks and converts the arrays, then store, which fills a private copy of
 * the weights before a pointer swap puts it in use. Processing pairs the model's weights with one
 * of its two StateDelay members and the kernel table picked by activeKernel, a setting shared by
 * all models in the process. Weights may be shared between models while recurrent state is not, so
 * loading and setWeights leave the state as it was.
 */
#include "RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
using Json = nlohmann::json;

// Chosen once when the library is loaded, so the audio thread never waits for it.
std::atomic<lstm::Kernel> activeKernel{lstm::bestKernel()};

using Rows = std::vector<std::vector<double>>;
using Values = std::vector<double>;

/** "input_size" as an integer, a fraction truncated toward zero; a value beyond the int range
    counts as 0 (a width that selects no network). Throws the library's type error when the
    value is not a number.
*/
int readInputSize (const Json& value)
{
    const double v = std::trunc (value.get<double>());
    // Truncation comes first, so 2147483647.5 still fits and 2.9 selects width 2. The range test
    // must precede the cast, because converting an out-of-range double to int is undefined; its
    // negated form also sends NaN to 0.
    if (!(v >= static_cast<double> (std::numeric_limits<int>::min()) &&
          v <= static_cast<double> (std::numeric_limits<int>::max())))
        return 0;
    return static_cast<int> (v);
}

// Checks each row separately because nested JSON arrays can be ragged. The unchecked indexing in
// parseNetwork relies on this result.
bool hasShape (const Rows& rows, std::size_t numRows, std::size_t numColumns) noexcept
{
    if (rows.size() != numRows)
        return false;
    for (const auto& row : rows)
        if (row.size() != numColumns)
            return false;
    return true;
}

/** Converts to float; false for a number a float cannot hold. */
bool toFloat (double v, float& result) noexcept
{
    // Negated so that NaN fails too. 1e39 is refused, the float maximum being about 3.4e38, and
    // result is then left untouched.
    if (!(std::abs (v) <= static_cast<double> (std::numeric_limits<float>::max())))
        return false;
    result = static_cast<float> (v);
    return true;
}

/** The weights of one network, converted and laid out as the layers take them. */
template <int NumInputs>
struct ParsedNetwork
{
    // Indexed (input, gate row), the transpose of the document's layout; recurrentKernel likewise
    // is (unit, gate row).
    typename LstmLayerT<NumInputs>::InputKernel inputKernel;
    typename LstmLayerT<NumInputs>::RecurrentKernel recurrentKernel;
    // Holds the sum of the document's two bias vectors, one value per gate row.
    typename LstmLayerT<NumInputs>::Bias bias;
    typename DenseT<float, lstm::numUnits, 1>::Weights denseWeights;
    typename DenseT<float, lstm::numUnits, 1>::Bias denseBias;
};

/** Reads every array of the state dictionary; the library's exceptions propagate. Returns
    nullptr when a shape or a value does not fit the network.
*/
template <int NumInputs>
std::unique_ptr<ParsedNetwork<NumInputs>> parseNetwork (const Json& state)
{
    constexpr auto gates = static_cast<std::size_t> (lstm::numGates);
    constexpr auto units = static_cast<std::size_t> (lstm::numUnits);

    // at() throws for a missing key and get() for a wrong type, so these reads finish before
    // anything is built.
    const auto inputWeights = state.at ("rec.weight_ih_l0").get<Rows>();
    const auto recurrentWeights = state.at ("rec.weight_hh_l0").get<Rows>();
    const auto inputBias = state.at ("rec.bias_ih_l0").get<Values>();
    const auto recurrentBias = state.at ("rec.bias_hh_l0").get<Values>();
    const auto denseWeights = state.at ("lin.weight").get<Rows>();
    const auto denseBias = state.at ("lin.bias").get<Values>();

    // Has to pass before the loops below, which index the vectors without bounds checks.
    if (!hasShape (inputWeights, gates, NumInputs) || !hasShape (recurrentWeights, gates, units) ||
        inputBias.size() != gates || recurrentBias.size() != gates || !hasShape (denseWeights, 1, units) ||
        denseBias.size() != 1)
        return nullptr;

    auto parsed = std::make_unique<ParsedNetwork<NumInputs>>();
    // Once false it stays false: the short-circuit skips further conversions while the loops run
    // out, and the partly filled result is discarded at the end.
    bool ok = true;
    // PyTorch stores one row per gate; the layers take one column per gate row.
    for (std::size_t row = 0; row < gates; ++row)
    {
        const auto r = static_cast<Eigen::Index> (row);
        for (std::size_t n = 0; n < static_cast<std::size_t> (NumInputs); ++n)
            ok = ok && toFloat (inputWeights[row][n], parsed->inputKernel (static_cast<Eigen::Index> (n), r));
        for (std::size_t j = 0; j < units; ++j)
            ok = ok && toFloat (recurrentWeights[row][j],
                                parsed->recurrentKernel (static_cast<Eigen::Index> (j), r));
        // An LSTM gate adds both bias terms, so one stored sum is equivalent: 0.25 and 0.5 become
        // 0.75. The zeros keep the sum defined when toFloat refuses a value and writes nothing.
        float a = 0.0f, b = 0.0f;
        ok = ok && toFloat (inputBias[row], a) && toFloat (recurrentBias[row], b);
        parsed->bias (r) = a + b;
    }
    for (std::size_t j = 0; j < units; ++j)
        ok = ok && toFloat (denseWeights[0][j], parsed->denseWeights (0, static_cast<Eigen::Index> (j)));
    ok = ok && toFloat (denseBias[0], parsed->denseBias (0));

    // The explicit move is needed: parsed is an lvalue inside the conditional, and a unique_ptr
    // cannot be copied.
    return ok ? std::move (parsed) : nullptr;
}

/** The weights of a model that has loaded nothing, shared by every such model. */
const std::shared_ptr<const ModelWeights>& zeroWeights()
{
    // Built on the first call; the language makes initialisation of a local static thread-safe.
    static const std::shared_ptr<const ModelWeights> zero = std::make_shared<const ModelWeights>();
    return zero;
}

// Called on a freshly copied ModelWeights that no model points to yet, so the writes cannot be
// seen by a running model.
template <int NumInputs>
void store (const ParsedNetwork<NumInputs>& parsed, LstmNetworkT<NumInputs>& network) noexcept
{
    network.lstmLayer.setInputKernel (parsed.inputKernel);
    network.lstmLayer.setRecurrentKernel (parsed.recurrentKernel);
    network.lstmLayer.setBias (parsed.bias);
    network.denseLayer.setWeights (parsed.denseWeights);
    network.denseLayer.setBias (parsed.denseBias);
}
} // namespace

RT_LSTM::RT_LSTM()
    : weights (zeroWeights())
{
}

void RT_LSTM::load_json (const void* data, std::size_t size)
{
    const auto* begin = static_cast<const char*> (data);
    const auto document = Json::parse (begin, begin + size);
    // Throws when either level of the path is missing, before any member has changed.
    const int width = readInputSize (document.at (Json::json_pointer ("/model_data/input_size")));

    if (width == 1)
    {
        if (const auto parsed = parseNetwork<1> (document.at ("state_dict")))
        {
            // Copies rather than edits, since other models may hold the same object. The copy also
            // keeps the other network: loading a width 1 document leaves network2 as it was.
            auto loaded = std::make_shared<ModelWeights> (*weights);
            store (*parsed, loaded->network1);
            loaded->inputSize = width;
            // Everything that can throw is done by now, so the pointer and inputSize change
            // together.
            weights = std::move (loaded);
            inputSize = width;
        }
    }
    else if (width == 2)
    {
        if (const auto parsed = parseNetwork<2> (document.at ("state_dict")))
        {
            auto loaded = std::make_shared<ModelWeights> (*weights);
            store (*parsed, loaded->network2);
            loaded->inputSize = width;
            weights = std::move (loaded);
            inputSize = width;
        }
    }
    else
    {
        // Only the model's own inputSize changes here; weights->inputSize keeps its value.
        // parseWeights depends on this to recognise an unsupported width.
        inputSize = width;
    }
}

std::shared_ptr<const ModelWeights> RT_LSTM::parseWeights (const void* data, std::size_t size)
{
    RT_LSTM model;
    // Marks "nothing loaded". load_json leaves inputSize alone when an array does not fit, so the
    // default of 1 would make a refused document look like a loaded plain network.
    model.inputSize = 0;
    model.load_json (data, size);
    return model.inputSize == 1 || model.inputSize == 2 ? model.weights : nullptr;
}

void RT_LSTM::setWeights (std::shared_ptr<const ModelWeights> newWeights) noexcept
{
    if (newWeights == nullptr)
        return;

    weights = std::move (newWeights);
    // Read through the member, because newWeights is empty after the move.
    inputSize = weights->inputSize;
}

void RT_LSTM::setStateDelay (double ratio) noexcept
{
    // setRatio copies the latest state into all slots and restarts the phase. Repeating it for an
    // unchanged ratio of 2, say, would overwrite one chain's history with the other's.
    if (ratio == plainState.getRatio() && ratio == conditionedState.getRatio())
        return;

    plainState.setRatio (ratio);
    conditionedState.setRatio (ratio);
}

void RT_LSTM::process (const float* input, float* output, int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // The kernel is read once, so a whole block runs on the same one. Relaxed order is enough
    // because the value publishes no other data. kernelWeights() hands out pointers into the
    // weights, which must stay in place until the call returns.
    plainState.process (lstm::kernelTable (activeKernel.load (std::memory_order_relaxed)),
                        weights->network1.kernelWeights(),
                        input,
                        output,
                        numSamples);
}

void RT_LSTM::processPair (RT_LSTM& first,
                           RT_LSTM& second,
                           const float* firstInput,
                           float* firstOutput,
                           const float* secondInput,
                           float* secondOutput,
                           int numSamples) noexcept
{
    // Compares pointers, not contents: two models that each called load_json on the same document
    // own separate copies and run one after the other. Sharing one parseWeights result through
    // setWeights enables the joint path.
    if (first.weights != second.weights)
    {
        first.process (firstInput, firstOutput, numSamples);
        second.process (secondInput, secondOutput, numSamples);
        return;
    }

    StateDelay* const states[] = {&first.plainState, &second.plainState};
    const float* const inputs[] = {firstInput, secondInput};
    float* const outputs[] = {firstOutput, secondOutput};
    StateDelay::processTogether (lstm::kernelTable (activeKernel.load (std::memory_order_relaxed)),
                                 first.weights->network1.kernelWeights(),
                                 states,
                                 inputs,
                                 outputs,
                                 2,
                                 numSamples);
}

void RT_LSTM::process (const float* input, float param, float* output, int numSamples) noexcept
{
    // Also keeps the division below from seeing zero samples.
    if (numSamples <= 0)
    {
        lastParam = param;
        return;
    }

    if (param == lastParam)
    {
        paramRamping = false;
    }
    else
    {
        // From 0.2 to 0.6 over 4 samples the step is 0.1, giving 0.3, 0.4, 0.5 and 0.6.
        paramStep = (param - lastParam) / static_cast<float> (numSamples);
        paramRamping = true;
    }

    // Takes lastParam as the ramp's start, so it must be built before lastParam is overwritten
    // below. When paramRamping is false, paramStep may still hold an earlier block's value.
    const lstm::ControlRamp ramp{lastParam, paramStep, param, paramRamping};
    conditionedState.process (lstm::kernelTable (activeKernel.load (std::memory_order_relaxed)),
                              weights->network2.kernelWeights(),
                              input,
                              output,
                              numSamples,
                              ramp);
    lastParam = param;
}

void RT_LSTM::reset() noexcept
{
    // The other network's state is kept, unlike in recoverIfNotFinite.
    if (inputSize == 1)
        plainState.reset();
    else
        conditionedState.reset();
}

void RT_LSTM::recoverIfNotFinite() noexcept
{
    // Looks at all stored steps, not just the latest, since a delayed state can be read several
    // steps later.
    if (plainState.isFinite() && conditionedState.isFinite())
        return;

    plainState.reset();
    conditionedState.reset();
}

std::vector<RT_LSTM::Kernel> RT_LSTM::availableKernels()
{
    std::vector<Kernel> kernels;
    // The list order gives the promised slowest-first result, and a kernel not named here is never
    // reported.
    for (const auto kernel : {Kernel::generic, Kernel::sse2, Kernel::avx2Fma, Kernel::avx512})
        if (lstm::isAvailable (kernel))
            kernels.push_back (kernel);
    return kernels;
}

bool RT_LSTM::setKernel (Kernel kernel) noexcept
{
    // Tested before storing, so a refused kernel leaves the current choice in force for all
    // models.
    if (!lstm::isAvailable (kernel))
        return false;
    activeKernel.store (kernel, std::memory_order_relaxed);
    return true;
}

RT_LSTM::Kernel RT_LSTM::getKernel() noexcept
{
    return activeKernel.load (std::memory_order_relaxed);
}

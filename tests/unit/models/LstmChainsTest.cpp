// The multi-chain form of every kernel: each chain computes what the kernel's one-chain form computes
// on the same samples, on every shipped document and against PyTorch, for every chain count and for
// chains that share an interleaved buffer.

#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace
{
using Kernel = RT_LSTM::Kernel;

std::string readFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << "missing " << path;
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

std::vector<float> readFloats (const std::string& path)
{
    const auto bytes = readFile (path);
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float)); // little-endian host
    return values;
}

std::unique_ptr<RT_LSTM> loadModel (const std::string& path)
{
    const auto text = readFile (path);
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (text.data(), text.size());
    return model;
}

/** A distinct signal per chain, so that a chain reading another's samples or state shows. */
std::vector<float> signal (std::size_t n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-0.6f, 0.6f);
    std::vector<float> v (n);
    const float frequency = 0.01f + 0.013f * float (seed % 7);
    for (std::size_t k = 0; k < n; ++k)
        v[k] = 0.5f * std::sin (frequency * float (k)) + dist (rng);
    return v;
}

/** RMS of the difference relative to the RMS of the reference. */
double relativeRmsError (const std::vector<float>& actual, const std::vector<float>& expected)
{
    double error = 0.0, level = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        const double d = double (actual[k]) - expected[k];
        error += d * d;
        level += double (expected[k]) * expected[k];
    }
    return std::sqrt (error / level);
}

/** Largest deviation from the reference, relative to the reference's RMS. */
double worstErrorRelativeToRms (const std::vector<float>& actual, const std::vector<float>& expected)
{
    double squares = 0.0, worst = 0.0;
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        squares += double (expected[k]) * expected[k];
        worst = std::max (worst, std::abs (double (actual[k]) - expected[k]));
    }
    return worst / std::sqrt (squares / double (expected.size()));
}

/** Block lengths of a run: single steps, odd lengths and the rest. */
constexpr std::array<int, 6> blockLengths{1, 7, 1, 250, 333, 1};
constexpr int streamLength = 2047;

struct Layout
{
    int chains;
    int stride; // 1: a buffer per chain, out of place; 2: pairs of chains interleaved in one buffer, in place
};

constexpr Layout layouts[] = {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {1, 2}, {2, 2}, {3, 2}, {4, 2}};

std::string describe (const Layout& layout)
{
    return std::to_string (layout.chains) + " chains, stride " + std::to_string (layout.stride);
}

/** The recurrent state of one chain, starting at zero. */
struct ChainState
{
    alignas (64) float hidden[lstm::numUnits] = {};
    alignas (64) float cell[lstm::numUnits] = {};
};

/** Runs the inputs (one per chain) through plainChains with the layout, in the blocks of
    blockLengths and then the rest; returns each chain's output.
*/
std::vector<std::vector<float>> runChains (const lstm::KernelTable& table,
                                           const lstm::KernelWeights& weights,
                                           const std::vector<std::vector<float>>& inputs,
                                           const Layout& layout)
{
    const auto numChains = std::size_t (layout.chains);
    const int n = int (inputs[0].size());
    std::vector<ChainState> states (numChains);

    // A guard value in every sample that no chain owns: a chain writing outside its own samples
    // changes it.
    constexpr float guard = 12345.0f;
    std::vector<std::vector<float>> outputs (numChains, std::vector<float> (std::size_t (n), guard));
    std::vector<std::vector<float>> shared ((numChains + 1) / 2,
                                            std::vector<float> (std::size_t (2 * n), guard));
    if (layout.stride == 2)
        for (std::size_t c = 0; c < numChains; ++c)
            for (int k = 0; k < n; ++k)
                shared[c / 2][std::size_t (2 * k) + c % 2] = inputs[c][std::size_t (k)];

    auto chainsFrom = [&] (int start)
    {
        std::array<lstm::Chain, lstm::maxChains> chains{};
        for (std::size_t c = 0; c < numChains; ++c)
        {
            const lstm::KernelState state{states[c].hidden, states[c].cell};
            if (layout.stride == 1)
                chains[c] = {state, inputs[c].data() + start, outputs[c].data() + start, 1};
            else
            {
                float* samples = shared[c / 2].data() + 2 * start + int (c % 2);
                chains[c] = {state, samples, samples, 2};
            }
        }
        return chains;
    };

    int start = 0;
    for (const int length : blockLengths)
    {
        table.plainChains (weights, chainsFrom (start).data(), layout.chains, length);
        start += length;
    }
    table.plainChains (weights, chainsFrom (start).data(), layout.chains, n - start);

    if (layout.stride == 2)
    {
        for (std::size_t c = 0; c < numChains; ++c)
            for (int k = 0; k < n; ++k)
                outputs[c][std::size_t (k)] = shared[c / 2][std::size_t (2 * k) + c % 2];
        if (numChains % 2 == 1)
        {
            for (int k = 0; k < n; ++k)
                EXPECT_EQ (shared.back()[std::size_t (2 * k + 1)], guard) << "sample " << k;
        }
    }
    return outputs;
}

/** The kernel's one-chain form on one input, from a zero state. */
std::vector<float> runOneChain (const lstm::KernelTable& table,
                                const lstm::KernelWeights& weights,
                                const std::vector<float>& input)
{
    ChainState state;
    lstm::KernelState kernelState{state.hidden, state.cell};
    std::vector<float> output (input.size());
    table.plain (weights, kernelState, input.data(), output.data(), int (input.size()));
    return output;
}

class LstmChainsTest : public ::testing::TestWithParam<Kernel>
{
};

std::string kernelTestName (const ::testing::TestParamInfo<Kernel>& info)
{
    return lstm::kernelName (info.param);
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AvailableKernels,
                          LstmChainsTest,
                          ::testing::ValuesIn (RT_LSTM::availableKernels()),
                          kernelTestName);

TEST_P (LstmChainsTest, EveryChainMatchesTheOneChainFormOnEveryShippedDocument)
{
    const auto& table = lstm::kernelTable (GetParam());
    const bool exact = GetParam() == Kernel::avx2Fma || GetParam() == Kernel::avx512;
    std::vector<std::vector<float>> inputs;
    for (unsigned c = 0; c < unsigned (lstm::maxChains); ++c)
        inputs.push_back (signal (streamLength, 11 + c));

    double worst = 0.0;
    for (const auto& name : Catalogue::documentNames)
    {
        SCOPED_TRACE (name);
        const auto model =
            loadModel (std::string (VARLOMO_SOURCE_DIR "/resources/models/") + std::string (name));
        ASSERT_EQ (model->inputSize, 1);
        const auto weights = model->network1().kernelWeights();

        std::vector<std::vector<float>> expected;
        for (const auto& input : inputs)
            expected.push_back (runOneChain (table, weights, input));

        for (const auto& layout : layouts)
        {
            SCOPED_TRACE (describe (layout));
            const std::vector<std::vector<float>> chainInputs (inputs.begin(),
                                                               inputs.begin() + layout.chains);
            const auto outputs = runChains (table, weights, chainInputs, layout);
            for (std::size_t c = 0; c < outputs.size(); ++c)
            {
                const double error = relativeRmsError (outputs[c], expected[c]);
                // The AVX2 and AVX-512 chains sum each gate as their one-chain loops do, so each
                // chain gives the floats of that loop; the SSE2 chains sum in another order.
                if (exact)
                    EXPECT_TRUE (outputs[c] == expected[c])
                        << "chain " << c << ", relative RMS difference " << error;
                else
                    EXPECT_LT (error, 1e-5) << "chain " << c;
                worst = std::max (worst, error);
            }
        }
    }
    std::cout << "[ " << lstm::kernelName (GetParam())
              << " ] largest relative RMS difference, multi-chain against one-chain: " << worst << '\n';
}

// Kernels may compute the activations differently (the AVX-512 gates take tanh from exp), so
// each kernel's one-chain form is held to the generic kernel's on every shipped document.
TEST_P (LstmChainsTest, OneChainFormMatchesTheGenericKernelOnEveryShippedDocument)
{
    const auto& table = lstm::kernelTable (GetParam());
    const auto& generic = lstm::kernelTable (Kernel::generic);
    const auto input = signal (streamLength, 5);

    double worst = 0.0;
    for (const auto& name : Catalogue::documentNames)
    {
        SCOPED_TRACE (name);
        const auto model =
            loadModel (std::string (VARLOMO_SOURCE_DIR "/resources/models/") + std::string (name));
        const auto weights = model->network1().kernelWeights();
        const double error =
            relativeRmsError (runOneChain (table, weights, input), runOneChain (generic, weights, input));
        EXPECT_LT (error, 1e-5);
        worst = std::max (worst, error);
    }
    std::cout << "[ " << lstm::kernelName (GetParam())
              << " ] largest relative RMS difference, one-chain against generic: " << worst << '\n';
}

TEST_P (LstmChainsTest, EveryChainMatchesTorch)
{
    const auto fixtures = std::string (VARLOMO_FIXTURES_DIR "/lstm/");
    const auto model = loadModel (fixtures + "plain.json");
    const auto input = readFloats (fixtures + "input.f32");
    const auto expected = readFloats (fixtures + "plain_expected.f32");
    ASSERT_EQ (input.size(), expected.size());
    ASSERT_GT (input.size(), std::size_t (std::accumulate (blockLengths.begin(), blockLengths.end(), 0)));

    const auto& table = lstm::kernelTable (GetParam());
    for (const auto& layout : layouts)
    {
        SCOPED_TRACE (describe (layout));
        const std::vector<std::vector<float>> inputs (std::size_t (layout.chains), input);
        const auto outputs = runChains (table, model->network1().kernelWeights(), inputs, layout);
        for (std::size_t c = 0; c < outputs.size(); ++c)
            EXPECT_LT (worstErrorRelativeToRms (outputs[c], expected), 1e-5) << "chain " << c;
    }
}

// The state delay's interpolation must give the same floats in every kernel (the first product,
// then one product added at a time), so that a render does not depend on the processor.
TEST_P (LstmChainsTest, InterpolationGivesTheFloatsOfScalarCodeForEveryNumberOfTaps)
{
    const auto& table = lstm::kernelTable (GetParam());
    std::mt19937 rng (21);
    std::uniform_real_distribution<float> dist (-1.5f, 1.5f);
    std::vector<std::vector<float>> past (4, std::vector<float> (lstm::stateFloats));
    for (auto& state : past)
        for (auto& v : state)
            v = dist (rng);
    const float* pointers[] = {past[0].data(), past[1].data(), past[2].data(), past[3].data()};
    const float taps[] = {0.8463f, 0.2450f, -0.1169f, 0.02558f};

    for (int numTaps = 1; numTaps <= 4; ++numTaps)
    {
        SCOPED_TRACE (numTaps);
        std::vector<float> out (lstm::stateFloats, std::numeric_limits<float>::quiet_NaN());
        table.interpolate (pointers, taps, numTaps, out.data(), lstm::stateFloats);
        for (int i = 0; i < lstm::stateFloats; ++i)
        {
            float want = taps[0] * past[0][(std::size_t) i];
            for (int k = 1; k < numTaps; ++k)
                want += taps[k] * past[(std::size_t) k][(std::size_t) i];
            ASSERT_EQ (out[(std::size_t) i], want) << "float " << i;
        }
    }
}

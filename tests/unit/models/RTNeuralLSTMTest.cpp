/*
 * Checks an LSTM model against outputs recorded from PyTorch, then its block handling, state,
 * allocations and JSON loading. Fixture files are read as raw bytes and become either document
 * text for load_json or float signals for process. The parameterised tests run once per available
 * kernel; the kernel is one static setting shared by all models, so the test class selects it
 * before a test and puts it back afterwards. The loader tests run with whichever kernel is
 * current. Comparisons with PyTorch or the standard maths functions allow a small relative error,
 * while comparisons between two runs of the same kernel are exact.
 */
#include "tests/support/AllocationCounter.h"

#include "models/RTNeuralLSTM.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{
using Json = nlohmann::json;
using Kernel = RT_LSTM::Kernel;

// The root directory comes from a macro that must be defined when compiling, so the fixtures are
// not looked up relative to this source file.
std::filesystem::path fixturePath (const std::string& name)
{
    const std::filesystem::path fixtures (VARLOMO_FIXTURES_DIR);
    return fixtures / "lstm" / name;
}

// A missing file is recorded as a non-fatal failure and gives an empty string, because a fatal
// assertion cannot be used in a function that returns a value. The caller goes on, and parsing the
// empty text then throws.
std::string readText (const std::string& name)
{
    // Binary mode keeps the bytes exactly as stored; readFloats depends on that, since a newline
    // translation would corrupt its samples.
    std::ifstream in (fixturePath (name), std::ios::binary);
    EXPECT_TRUE (in.good()) << "missing fixture " << name;
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

// Reinterprets the file as packed 32-bit floats with no header. The division rounds down, so a
// file of 10 bytes gives two floats and the last two bytes are ignored.
std::vector<float> readFloats (const std::string& name)
{
    const auto bytes = readText (name);
    std::vector<float> values (bytes.size() / sizeof (float));
    std::memcpy (values.data(), bytes.data(), values.size() * sizeof (float)); // little-endian host
    return values;
}

// Exceptions from load_json pass through to the caller and the model is freed on the way. A
// document that selects no network still returns a model, one with zero weights.
std::unique_ptr<RT_LSTM> loadModel (const std::string& document)
{
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (document.data(), document.size());
    return model;
}

/** Largest deviation from the reference, relative to the reference's RMS. */
double errorRelativeToRms (const std::vector<float>& actual, const std::vector<float>& expected)
{
    // Sums are kept in double so that adding many small squares does not add float rounding to the
    // measure. Against a reference of 3, -3, 3, -3 with one sample off by 0.03, the RMS is 3 and
    // the result 0.01.
    double squares = 0.0, worst = 0.0;
    // The length is taken from the reference, so the actual signal must be at least as long;
    // callers make sure of this before the call.
    for (std::size_t k = 0; k < expected.size(); ++k)
    {
        squares += double (expected[k]) * expected[k];
        worst = std::max (worst, std::abs (double (actual[k]) - expected[k]));
    }
    return worst / std::sqrt (squares / double (expected.size()));
}

// The seed is fixed by the caller, so a failing test sees the same signal again on the same
// standard library. Values lie between -amplitude and amplitude.
std::vector<float> noise (std::size_t n, float amplitude, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> v (n);
    for (auto& x : v)
        x = dist (rng);
    return v;
}

// Compares bit-exact values with no tolerance, as loading is expected to be repeatable to the last
// bit. It is a template because the two networks of a model differ in input width and so in type.
template <int N>
bool sameNetwork (const LstmNetworkT<N>& a, const LstmNetworkT<N>& b)
{
    for (int row = 0; row < lstm::numGates; ++row)
    {
        // The accessors take the column first and the gate row second, the reverse of the
        // row-then-column order in the document.
        for (int n = 0; n < N; ++n)
            if (a.lstmLayer.inputWeight (n, row) != b.lstmLayer.inputWeight (n, row))
                return false;
        for (int j = 0; j < lstm::numUnits; ++j)
            if (a.lstmLayer.recurrentWeight (j, row) != b.lstmLayer.recurrentWeight (j, row))
                return false;
        if (a.lstmLayer.biasValue (row) != b.lstmLayer.biasValue (row))
            return false;
    }
    return a.denseLayer.getWeights() == b.denseLayer.getWeights() &&
           a.denseLayer.getBias() == b.denseLayer.getBias();
}

// The input size counts as part of the comparison. A caller interested in the weights alone has to
// make the two sizes equal first, as the malformed document test does.
bool sameWeights (const RT_LSTM& a, const RT_LSTM& b)
{
    return a.inputSize == b.inputSize && sameNetwork (a.network1(), b.network1()) &&
           sameNetwork (a.network2(), b.network2());
}

// Negative zero counts as zero, and a length of 0 gives true.
bool allZero (const float* v, int n)
{
    return std::all_of (v, v + n, [] (float x) { return x == 0.0f; });
}

/** Runs the test with one kernel and puts the previous one back afterwards. */
class LstmKernelTest : public ::testing::TestWithParam<Kernel>
{
protected:
    // If the kernel cannot be selected, the fatal assertion makes GoogleTest skip the test body,
    // so no test passes while running on a different kernel from the one in its name.
    void SetUp() override { ASSERT_TRUE (RT_LSTM::setKernel (GetParam())); }
    // Without this, the last kernel tested would stay selected for later tests, including the
    // loader tests, which do not choose one.
    void TearDown() override { RT_LSTM::setKernel (previous); }

    // Initialised when the test object is constructed, which is before SetUp runs, so it holds the
    // kernel from before the change.
    Kernel previous = RT_LSTM::getKernel();
};

// GoogleTest puts this into the test's name, so each kernel name must be unique and made of
// characters GoogleTest accepts there.
std::string kernelTestName (const ::testing::TestParamInfo<Kernel>& info)
{
    return lstm::kernelName (info.param);
}
} // namespace

INSTANTIATE_TEST_SUITE_P (AvailableKernels,
                          LstmKernelTest,
                          ::testing::ValuesIn (RT_LSTM::availableKernels()),
                          kernelTestName);

// ---------------------------------------------------------------------------------------------
// Against PyTorch (tools/lstm_oracle)

TEST_P (LstmKernelTest, PlainModelMatchesTorch)
{
    const auto model = loadModel (readText ("plain.json"));
    const auto input = readFloats ("input.f32");
    const auto expected = readFloats ("plain_expected.f32");
    // Fatal, because the error measure indexes both vectors by the reference's length.
    ASSERT_EQ (input.size(), expected.size());

    // In place, in uneven blocks.
    auto buffer = input;
    // The listed blocks take 1 + 7 + 64 + 1000 + 3 = 1075 samples and the final call takes what is
    // left, so the input must hold at least 1075. Only a model that carries its state from call to
    // call can match a reference computed as one sequence.
    int start = 0;
    for (const int n : {1, 7, 64, 1000, 3})
    {
        model->process (buffer.data() + start, buffer.data() + start, n);
        start += n;
    }
    model->process (buffer.data() + start, buffer.data() + start, int (buffer.size()) - start);

    EXPECT_LT (errorRelativeToRms (buffer, expected), 1e-5);
}

TEST_P (LstmKernelTest, ConditionedModelMatchesTorch)
{
    const auto model = loadModel (readText ("conditioned.json"));
    ASSERT_EQ (model->inputSize, 2);
    const auto input = readFloats ("input.f32");
    const auto expected = readFloats ("conditioned_expected.f32");
    // Each entry holds a block length and its control value. The control value ramps across a
    // block, so where the blocks start and end affects the output, and the division has to be the
    // one the reference was made with.
    const auto blocks = Json::parse (readText ("conditioned_blocks.json")).at ("blocks");

    std::vector<float> output (input.size(), 0.0f);
    int start = 0;
    for (const auto& block : blocks)
    {
        const int n = block.at (0).get<int>();
        model->process (input.data() + start, block.at (1).get<float>(), output.data() + start, n);
        start += n;
    }
    // If the lengths summed to less than the input, the tail of the output would still hold its
    // initial zeros and the comparison below would be misleading.
    ASSERT_EQ (start, int (input.size()));

    EXPECT_LT (errorRelativeToRms (output, expected), 1e-5);
}

// ---------------------------------------------------------------------------------------------
// Vectorised functions

TEST_P (LstmKernelTest, ActivationsHaveRelativeErrorBelowOneInAMillion)
{
    // Fetched directly for the test's parameter, so the functions measured here do not go through
    // the model.
    const auto& table = lstm::kernelTable (GetParam());

    struct Case
    {
        const char* name;
        lstm::MathKernel function;
        std::function<double (double)> reference;
        // The low end is negative and the high end positive; the loop below walks the two sides
        // separately, each outwards from zero.
        float low, high;
    };
    // The ranges keep the results within normal floats where relative error is meaningful: exp
    // (88) is about 1.7e38, below the largest float of about 3.4e38, and exp (-87) is about
    // 1.6e-38, just above the smallest normal one. By 20, tanh has long since rounded to 1 in
    // float.
    const Case cases[] = {
        {"exp", table.exp, [] (double x) { return std::exp (x); }, -87.0f, 88.0f},
        {"sigmoid", table.sigmoid, [] (double x) { return 1.0 / (1.0 + std::exp (-x)); }, -80.0f, 80.0f},
        {"tanh", table.tanh, [] (double x) { return std::tanh (x); }, -20.0f, 20.0f},
    };

    for (const auto& c : cases)
    {
        // Every 997th float of the range, so that every binade is covered down to the smallest.
        std::vector<float> x;
        for (const float sign : {1.0f, -1.0f})
        {
            const float limit = sign > 0 ? c.high : -c.low;
            // For positive floats, a larger bit pattern means a larger value, so the values rise
            // and the first one beyond the limit ends the loop. One binade has 2^23 patterns,
            // which gives about 8414 samples each, however small its values are.
            for (std::uint32_t bits = 1;; bits += 997)
            {
                float v;
                std::memcpy (&v, &bits, sizeof v);
                if (v > limit)
                    break;
                x.push_back (sign * v);
            }
        }
        // Zero has to be added by hand because the bit patterns above start at 1.
        x.push_back (0.0f);
        std::vector<float> y (x.size());
        c.function (x.data(), y.data(), int (x.size()));

        double worst = 0.0;
        float worstAt = 0.0f;
        for (std::size_t k = 0; k < x.size(); ++k)
        {
            const double r = c.reference (x[k]);
            // Relative error is undefined where the reference is 0, which happens for tanh at 0;
            // there the absolute error is used instead.
            const double e = r == 0.0 ? std::abs (double (y[k])) : std::abs (y[k] - r) / std::abs (r);
            if (!(e <= worst))
            {
                worst = e;
                worstAt = x[k];
            }
        }
        EXPECT_LT (worst, 1e-6) << c.name << " at " << worstAt;
    }
}

// ---------------------------------------------------------------------------------------------
// Processing

TEST_P (LstmKernelTest, ZeroWeightsPassTheInputThrough)
{
    // A fresh model, and one whose document had a width that selects no network.
    const std::string noWidth = R"({"model_data": {"input_size": 0}, "state_dict": {}})";
    // Heap allocated like the models from loadModel, so that both can go through the same loop as
    // pointers.
    const auto fresh = std::make_unique<RT_LSTM>();
    const auto unselected = loadModel (noWidth);
    EXPECT_EQ (unselected->inputSize, 0);

    const auto input = noise (300, 4.0f, 1);
    // The output is the network's result plus the input, so zero weights and a zero bias leave
    // exactly the input. Both forms of process are called whatever the input size is, since the
    // form of the call decides which network runs.
    for (RT_LSTM* model : {fresh.get(), unselected.get()})
    {
        std::vector<float> plain (input.size()), conditioned (input.size());
        model->process (input.data(), plain.data(), int (input.size()));
        model->process (input.data(), 1.5f, conditioned.data(), int (input.size()));
        EXPECT_EQ (plain, input);
        EXPECT_EQ (conditioned, input);
    }
}

TEST_P (LstmKernelTest, StateCarriesAcrossBlocksAndResetClearsIt)
{
    const auto model = loadModel (readText ("plain.json"));
    const auto input = noise (1024, 2.0f, 2);

    std::vector<float> whole (input.size());
    model->process (input.data(), whole.data(), int (input.size()));

    // The splits include a single sample at either end: 1 leaves a second block of 1023, and 1023
    // leaves a second block of 1.
    for (const int split : {1, 2, 37, 512, 1023})
    {
        model->reset();
        // The pieces are processed in place while the whole run used a separate output, so the
        // exact match also shows that overlapping input and output do not alter the result.
        auto pieces = input;
        model->process (pieces.data(), pieces.data(), split);
        model->process (pieces.data() + split, pieces.data() + split, int (input.size()) - split);
        EXPECT_EQ (pieces, whole) << "split at " << split;
    }

    // Without a reset the state of the last run carries into the next one.
    std::vector<float> again (input.size());
    // The last split ended without a reset, so this run starts from the state left after 1024
    // samples rather than from zeros.
    model->process (input.data(), again.data(), int (input.size()));
    EXPECT_NE (again, whole);
}

TEST_P (LstmKernelTest, ConditionedRampReachesTheValueOnTheLastSample)
{
    const auto document = readText ("conditioned.json");
    const auto ramped = loadModel (document);
    const auto stepped = loadModel (document);
    const auto constant = loadModel (document);
    const auto input = noise (8, 1.0f, 3);

    // One block of 4 ramping from 0 to 2, then a block at 2.
    std::vector<float> a (8), b (8), c (8);
    // A freshly loaded model starts from a control value of 0, so the step is (2 - 0) / 4 = 0.5
    // and sample k sees 0.5 (k + 1): the first sample has already moved and the fourth is at 2.
    ramped->process (input.data(), 2.0f, a.data(), 4);
    EXPECT_TRUE (ramped->paramRamping);
    EXPECT_EQ (ramped->paramStep, 0.5f);
    EXPECT_EQ (ramped->lastParam, 2.0f);
    // The target equals the value already reached, so this block is held constant and the ramping
    // flag drops.
    ramped->process (input.data() + 4, 2.0f, a.data() + 4, 4);
    EXPECT_FALSE (ramped->paramRamping);

    // The same values held one sample at a time (no ramp): 0.5, 1, 1.5, 2, then 2 throughout.
    const float values[] = {0.5f, 1.0f, 1.5f, 2.0f, 2.0f, 2.0f, 2.0f, 2.0f};
    for (int k = 0; k < 8; ++k)
    {
        // Setting the previous value to the one about to be passed makes the difference zero,
        // which prevents a ramp. Otherwise a one-sample block would count as a ramp of its own.
        stepped->lastParam = values[k];
        stepped->process (input.data() + k, values[k], b.data() + k, 1);
    }
    // Exact equality is possible because multiples of 0.5 are represented without rounding, so the
    // ramped and the held values are the same floats.
    EXPECT_EQ (a, b);

    // The control value matters: holding 2 from the start gives another output.
    constant->lastParam = 2.0f;
    constant->process (input.data(), 2.0f, c.data(), 8);
    EXPECT_NE (a, c);
}

TEST_P (LstmKernelTest, EmptyConditionedBlockOnlyMovesTheControlValue)
{
    const auto document = readText ("conditioned.json");
    const auto model = loadModel (document);
    const auto twin = loadModel (document);
    const auto input = noise (64, 1.0f, 4);

    // The value 123 is a marker: any write by the empty block would replace it.
    std::vector<float> warmUp (64), untouched (4, 123.0f);
    // Both models get the same history, so their states and previous control values match before
    // the empty block. The warm-up output itself is not used.
    model->process (input.data(), 0.7f, warmUp.data(), 64);
    twin->process (input.data(), 0.7f, warmUp.data(), 64);

    // With no samples to ramp over, the new value is taken over at once; the next block at 1.25
    // therefore starts there and does not ramp from 0.7.
    model->process (input.data(), 1.25f, untouched.data(), 0);
    EXPECT_EQ (model->lastParam, 1.25f);
    EXPECT_EQ (untouched, std::vector<float> (4, 123.0f));

    // The recurrent state did not move: the twin, told the same value, continues identically.
    twin->lastParam = 1.25f;
    std::vector<float> a (64), b (64);
    model->process (input.data(), 1.25f, a.data(), 64);
    twin->process (input.data(), 1.25f, b.data(), 64);
    EXPECT_EQ (a, b);
}

TEST_P (LstmKernelTest, ResetClearsTheNetworkInUseAndKeepsTheControlValue)
{
    // Both networks loaded; the conditioned document comes last and sets inputSize 2.
    const auto model = loadModel (readText ("plain.json"));
    const auto conditioned = readText ("conditioned.json");
    // The second load fills the other network and leaves the plain weights in place, so both can
    // be run on this one model.
    model->load_json (conditioned.data(), conditioned.size());
    const auto input = noise (256, 2.0f, 5);

    std::vector<float> first (256), second (256);
    // These 16 samples give the plain network a nonzero state, which the reset below must leave
    // alone because the input size is 2.
    model->process (input.data(), first.data(), 16);
    model->process (input.data(), 0.9f, first.data(), 256);
    // Makes sure there is something to clear; otherwise the zero checks after the reset would
    // prove nothing.
    EXPECT_FALSE (allZero (model->getConditionedState().getHidden(), lstm::numUnits));

    model->reset();
    EXPECT_EQ (model->lastParam, 0.9f);
    EXPECT_TRUE (allZero (model->getConditionedState().getHidden(), lstm::numUnits));
    EXPECT_TRUE (allZero (model->getConditionedState().getCell(), lstm::numUnits));
    EXPECT_FALSE (allZero (model->getPlainState().getCell(), lstm::numUnits));

    // From reset the same block gives the same output (the value is unchanged: no ramp).
    model->process (input.data(), 0.9f, first.data(), 256);
    model->reset();
    model->process (input.data(), 0.9f, second.data(), 256);
    EXPECT_EQ (first, second);
}

TEST_P (LstmKernelTest, ProcessingAllocatesNothing)
{
    const auto plain = loadModel (readText ("plain.json"));
    const auto conditioned = loadModel (readText ("conditioned.json"));
    auto buffer = noise (4096, 1.0f, 6);

    // Created after the models and the buffer, so that their allocations are not counted.
    // Everything up to the two checks has to stay free of allocation, including the empty block
    // and the resets.
    AllocationCounter counter;
    plain->process (buffer.data(), buffer.data(), 4096);
    conditioned->process (buffer.data(), 0.3f, buffer.data(), 4096);
    conditioned->process (buffer.data(), 0.3f, buffer.data(), 0);
    plain->reset();
    conditioned->reset();
    EXPECT_EQ (counter.allocations(), 0u);
    EXPECT_EQ (counter.deallocations(), 0u);

    // The counter does see allocations (the block is kept in a volatile pointer, so that the
    // compiler cannot leave the allocation out).
    counter.restart();
    // A counter that never counted would also report zero above; this one known allocation rules
    // that out.
    auto probe = std::make_unique<float> (1.0f);
    float* volatile kept = probe.get();
    EXPECT_EQ (counter.allocations(), 1u);
    EXPECT_EQ (kept, probe.get());
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST (RTNeuralLSTMLoader, FillsTheSelectedNetworkFromTorchLayout)
{
    for (const auto* name : {"plain.json", "conditioned.json"})
    {
        SCOPED_TRACE (name);
        const auto text = readText (name);
        const auto state = Json::parse (text).at ("state_dict");
        // Loads through the memory block overload, whereas loadModel uses the one taking a pointer
        // and a length.
        const juce::MemoryBlock block (text.data(), text.size());
        RT_LSTM model;
        model.load_json (block);

        const int width = Json::parse (text).at ("model_data").at ("input_size").get<int>();
        EXPECT_EQ (model.inputSize, width);

        // Reads the document in PyTorch's order, row then column, and throws if a key or index is
        // missing, so a wrong name cannot be mistaken for a zero weight.
        const auto weight = [&state] (const char* key, int row, int column)
        { return state.at (key).at (std::size_t (row)).at (std::size_t (column)).get<float>(); };
        const auto value = [&state] (const char* key, int index)
        { return state.at (key).at (std::size_t (index)).get<float>(); };
        // Generic because the two networks have different types. A fatal assertion inside returns
        // from the lambda only.
        const auto check = [&] (const auto& network, const auto& other)
        {
            const auto& layer = network.lstmLayer;
            for (int row = 0; row < lstm::numGates; ++row)
            {
                for (int n = 0; n < width; ++n)
                    ASSERT_EQ (layer.inputWeight (n, row), weight ("rec.weight_ih_l0", row, n));
                for (int j = 0; j < lstm::numUnits; ++j)
                    ASSERT_EQ (layer.recurrentWeight (j, row), weight ("rec.weight_hh_l0", row, j));
                // PyTorch stores two bias vectors per layer and adds both in every gate, so the
                // layer keeps one sum. The sum is formed in float here, and the exact comparison
                // needs the loader's result to round the same way.
                ASSERT_EQ (layer.biasValue (row),
                           value ("rec.bias_ih_l0", row) + value ("rec.bias_hh_l0", row));
            }
            for (int j = 0; j < lstm::numUnits; ++j)
                ASSERT_EQ (network.denseLayer.getWeights() (0, j), weight ("lin.weight", 0, j));
            ASSERT_EQ (network.denseLayer.getBias() (0), value ("lin.bias", 0));
            // The other network keeps its zero weights.
            EXPECT_TRUE (sameNetwork (other, std::remove_reference_t<decltype (other)>()));
        };
        // Width 1 belongs to the first network and width 2 to the second; the network passed as
        // the other one must still equal a default-constructed one.
        if (width == 1)
            check (model.network1(), model.network2());
        else
            check (model.network2(), model.network1());
    }
}

TEST (RTNeuralLSTMLoader, TwoLoadsOfOneDocumentGiveIdenticalModels)
{
    const auto text = readText ("plain.json");
    const auto a = loadModel (text);
    const auto b = loadModel (text);
    // Compares the weights first, so that a difference in loading is told apart from one in
    // processing.
    EXPECT_TRUE (sameWeights (*a, *b));

    const auto input = noise (512, 3.0f, 7);
    std::vector<float> ya (512), yb (512);
    a->process (input.data(), ya.data(), 512);
    b->process (input.data(), yb.data(), 512);
    EXPECT_EQ (ya, yb);
}

TEST (RTNeuralLSTMLoader, SkipConnectionDoesNotDependOnTheSkipField)
{
    auto document = Json::parse (readText ("plain.json"));
    const auto withSkip = loadModel (document.dump());
    // Everything else in the document stays the same, so equal outputs mean that the input is
    // added whatever this field says.
    document["model_data"]["skip"] = 0;
    const auto withoutSkip = loadModel (document.dump());

    const auto input = noise (512, 3.0f, 8);
    std::vector<float> a (512), b (512);
    withSkip->process (input.data(), a.data(), 512);
    withoutSkip->process (input.data(), b.data(), 512);
    EXPECT_EQ (a, b);
}

TEST (RTNeuralLSTMLoader, MalformedDocumentsLeaveTheModelAsItWas)
{
    const auto valid = readText ("plain.json");

    // The first three outcomes correspond to separate exception types of the JSON library, so a
    // case fails if loading throws a different one than listed.
    enum class Outcome
    {
        parseError,
        outOfRange, // a missing member
        typeError,
        // No exception and unchanged weights, although the input size may still change.
        loadsNothing,
        loads,
    };

    using Edit = std::function<void (Json&)>;
    struct Case
    {
        const char* name;
        // A function rather than a string, so that each document, some of them very large, is
        // built only when its case runs.
        std::function<std::string()> document;
        Outcome outcome;
        int inputSizeAfter; // the model starts from plain.json, inputSize 1
    };

    // Each call parses the valid text afresh, so an edit affects its own case alone.
    const auto edited = [valid] (Edit edit)
    {
        return [valid, edit]
        {
            auto doc = Json::parse (valid);
            edit (doc);
            return doc.dump();
        };
    };
    const auto text = [] (std::string s) { return [s] { return s; }; };
    // Builds a well-formed matrix of the wrong shape; being valid numbers, its entries can only be
    // refused for their count.
    const auto rows = [] (std::size_t n, std::size_t width)
    { return Json (std::vector<std::vector<float>> (n, std::vector<float> (width, 0.25f))); };

    // A second plain model to load over the first: success is visible in the weights.
    const auto other = [] (Json& d)
    {
        // Loading an identical document would leave the weights as they were and look like a
        // refused one, so the recurrent weights are halved.
        for (auto& row : d["state_dict"]["rec.weight_hh_l0"])
            for (auto& v : row)
                v = v.get<float>() * 0.5f;
    };

    // The cases go from broken text through missing members and wrong types to wrong shapes and
    // sizes. Errors placed late, such as the missing last array or the bad entry at [159][39], the
    // final recurrent weight, show that nothing is stored before the whole document has been
    // accepted. A refused shape also keeps the old input size, while a size that selects no
    // network is stored: 3 stays 3, and 1e300 ends up as 0.
    const Case cases[] = {
        {"truncated half way", text (valid.substr (0, valid.size() / 2)), Outcome::parseError, 1},
        {"trailing garbage", text (valid + "}"), Outcome::parseError, 1},
        {"empty", text (""), Outcome::parseError, 1},
        {"not JSON", text ("model"), Outcome::parseError, 1},
        {"NaN is not JSON", text (R"({"model_data": {"input_size": NaN}})"), Outcome::parseError, 1},
        {"no model_data", edited ([] (Json& d) { d.erase ("model_data"); }), Outcome::outOfRange, 1},
        {"no input_size",
         edited ([] (Json& d) { d["model_data"].erase ("input_size"); }),
         Outcome::outOfRange,
         1},
        {"no state_dict", edited ([] (Json& d) { d.erase ("state_dict"); }), Outcome::outOfRange, 1},
        {"no lin.bias (the last array)",
         edited ([] (Json& d) { d["state_dict"].erase ("lin.bias"); }),
         Outcome::outOfRange,
         1},
        {"input_size a string",
         edited ([] (Json& d) { d["model_data"]["input_size"] = "1"; }),
         Outcome::typeError,
         1},
        {"input_size a boolean",
         edited ([] (Json& d) { d["model_data"]["input_size"] = true; }),
         Outcome::typeError,
         1},
        {"state_dict an array",
         edited ([] (Json& d) { d["state_dict"] = Json::array(); }),
         Outcome::typeError,
         1},
        {"a weight a string",
         edited ([] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][159][39] = "0.5"; }),
         Outcome::typeError,
         1},
        {"a weight null",
         edited ([] (Json& d) { d["state_dict"]["lin.weight"][0][3] = nullptr; }),
         Outcome::typeError,
         1},
        {"lin.weight flat",
         edited ([] (Json& d) { d["state_dict"]["lin.weight"] = d["state_dict"]["lin.weight"][0]; }),
         Outcome::typeError,
         1},
        {"lin.bias a number",
         edited ([] (Json& d) { d["state_dict"]["lin.bias"] = 0.5; }),
         Outcome::typeError,
         1},
        {"159 recurrent rows",
         edited ([] (Json& d) { d["state_dict"]["rec.weight_hh_l0"].erase (159); }),
         Outcome::loadsNothing,
         1},
        {"a recurrent row of 41",
         edited ([] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][17].push_back (1.0); }),
         Outcome::loadsNothing,
         1},
        {"input weights of width 2 for input size 1",
         edited ([rows] (Json& d) { d["state_dict"]["rec.weight_ih_l0"] = rows (160, 2); }),
         Outcome::loadsNothing,
         1},
        {"input size 2 with width 1 weights",
         edited ([] (Json& d) { d["model_data"]["input_size"] = 2; }),
         Outcome::loadsNothing,
         1},
        {"bias of 161",
         edited ([] (Json& d) { d["state_dict"]["rec.bias_hh_l0"].push_back (0.0); }),
         Outcome::loadsNothing,
         1},
        {"two output biases",
         edited ([] (Json& d) { d["state_dict"]["lin.bias"].push_back (0.0); }),
         Outcome::loadsNothing,
         1},
        {"huge recurrent kernel",
         edited ([rows] (Json& d) { d["state_dict"]["rec.weight_hh_l0"] = rows (20000, 40); }),
         Outcome::loadsNothing,
         1},
        {"huge bias",
         edited ([] (Json& d) { d["state_dict"]["rec.bias_ih_l0"] = std::vector<float> (1000000, 0.0f); }),
         Outcome::loadsNothing,
         1},
        {"a weight beyond the float range",
         edited ([] (Json& d) { d["state_dict"]["rec.weight_hh_l0"][3][3] = 1e39; }),
         Outcome::loadsNothing,
         1},
        {"input_size 0 selects nothing",
         edited ([] (Json& d) { d["model_data"]["input_size"] = 0; }),
         Outcome::loadsNothing,
         0},
        {"input_size 3 selects nothing",
         edited ([] (Json& d) { d["model_data"]["input_size"] = 3; }),
         Outcome::loadsNothing,
         3},
        {"input_size 1e300 selects nothing",
         edited ([] (Json& d) { d["model_data"]["input_size"] = 1e300; }),
         Outcome::loadsNothing,
         0},
        {"input_size 1.9 is 1",
         edited (
             [other] (Json& d)
             {
                 // The fraction is cut off, so 1.9 becomes 1 and selects the plain network.
                 d["model_data"]["input_size"] = 1.9;
                 other (d);
             }),
         Outcome::loads,
         1},
        {"members in another order",
         [valid, other]
         {
             auto d = Json::parse (valid);
             other (d);
             Json reordered;
             reordered["state_dict"] = d["state_dict"];
             reordered["model_data"] = d["model_data"];
             // Indented output adds line breaks and spaces, so the loader also meets whitespace
             // that the compact documents lack.
             return reordered.dump (2);
         },
         Outcome::loads,
         1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto model = loadModel (valid);
        // A full copy taken before loading, since the model itself may be changed by the load.
        const RT_LSTM before = *model;
        // Built outside the expectations below, so an exception from the edit itself is not taken
        // for one thrown by the loader.
        const auto document = c.document();

        const auto load = [&] { model->load_json (document.data(), document.size()); };
        switch (c.outcome)
        {
            case Outcome::parseError:
                EXPECT_THROW (load(), Json::parse_error);
                break;
            case Outcome::outOfRange:
                EXPECT_THROW (load(), Json::out_of_range);
                break;
            case Outcome::typeError:
                EXPECT_THROW (load(), Json::type_error);
                break;
            // These two share a branch because neither may throw; the weights checked after the
            // switch tell them apart.
            case Outcome::loadsNothing:
            case Outcome::loads:
                EXPECT_NO_THROW (load());
                break;
        }

        // Reached after a caught exception as well, so the failing loads are also checked for
        // leaving the model unchanged.
        EXPECT_EQ (model->inputSize, c.inputSizeAfter);
        auto expected = before;
        // The comparison includes the input size, so it is set to the expected one. From here, a
        // difference can only come from the weights, which is what a successful load must show and
        // any other outcome must not.
        expected.inputSize = c.inputSizeAfter;
        if (c.outcome == Outcome::loads)
            EXPECT_FALSE (sameWeights (*model, expected));
        else
            EXPECT_TRUE (sameWeights (*model, expected));
    }
}

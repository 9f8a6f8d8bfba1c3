// Loss and gradients of the batched trainer against PyTorch autograd (float64), over a warm-up and two
// windows with the recurrent state carried from the first window into the second.
// Fixtures: tools/trainer/oracle/make_fixtures.py.

#include "ModelDocument.h"
#include "Trainer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

using namespace vtrain;

namespace
{
// The fixture directory is a string macro that has to be defined when the test is compiled.
std::string fixture (const std::string& name)
{
    return std::string (VARLOMO_TRAINER_FIXTURES) + "/" + name;
}

// One reference case: the model, the expected losses and gradients, and the signals that produced
// them. Sequence s at step t is at t x sequences + s, and steps covers the warm-up plus all
// windows.
struct Oracle
{
    Parameters parameters;
    nlohmann::json reference;
    int sequences = 0, steps = 0, warmup = 0;
    std::vector<float> x, y; // [step][sequence]
};

Oracle loadOracle()
{
    Oracle o;
    o.parameters = readModelDocument (readTextFile (fixture ("oracle_model.json")));
    o.reference = nlohmann::json::parse (readTextFile (fixture ("oracle_gradients.json")));
    o.sequences = o.reference["sequences"].get<int>();
    o.warmup = o.reference["warmup"].get<int>();
    o.steps = o.warmup;
    // The windows follow the warm-up without gaps, so the total length is the warm-up plus the sum
    // of the window lengths.
    for (const auto& w : o.reference["windows"])
        o.steps += w["length"].get<int>();
    const std::string raw = readTextFile (fixture ("oracle_signals.f32"));
    const size_t n = size_t (o.steps) * size_t (o.sequences);
    // The file holds all of x followed by all of y as raw floats. Checking the exact size first
    // keeps the copies below within the buffer and catches signals that do not belong to the JSON
    // file.
    if (raw.size() != 2 * n * sizeof (float))
        throw std::runtime_error ("oracle_signals.f32 has the wrong size");
    o.x.resize (n);
    o.y.resize (n);
    std::memcpy (o.x.data(), raw.data(), n * sizeof (float));
    std::memcpy (o.y.data(), raw.data() + n * sizeof (float), n * sizeof (float));
    return o;
}

/** Chunk c holds sequences 16 c to 16 c + 15, [step][lane]. */
std::vector<AlignedBuffer> chunked (const std::vector<float>& s, int steps, int sequences)
{
    std::vector<AlignedBuffer> chunks;
    // The integer division leaves out sequences that do not fill a chunk, so callers need a
    // multiple of kLanes.
    for (int c = 0; c < sequences / kLanes; ++c)
    {
        chunks.emplace_back (size_t (steps) * kLanes);
        // With 32 sequences and 16 lanes, step 2 of lane 3 in chunk 1 moves from 2 x 32 + 16 + 3 =
        // 83 to 2 x 16 + 3 = 35 in that chunk.
        for (int t = 0; t < steps; ++t)
            for (int b = 0; b < kLanes; ++b)
                chunks.back()[size_t (t * kLanes + b)] = s[size_t (t * sequences + c * kLanes + b)];
    }
    return chunks;
}

/** Every element within 1e-4 of the tensor's largest reference magnitude. */
void expectTensorClose (const std::vector<double>& gradient,
                        int offset,
                        const nlohmann::json& reference,
                        const char* name)
{
    const auto ref = reference.get<std::vector<double>>();
    double largest = 0.0, worst = 0.0;
    for (double r : ref)
        largest = std::max (largest, std::abs (r));
    // An empty or all-zero reference would make the ratio below meaningless, so it fails here.
    ASSERT_GT (largest, 0.0) << name;
    // The error is measured against the tensor's largest value and not element by element, because
    // tiny gradients carry a large relative rounding error. With a largest value of 0.5, each
    // element may be off by just under 5e-5.
    for (size_t i = 0; i < ref.size(); ++i)
        worst = std::max (worst, std::abs (gradient[size_t (offset) + i] - ref[i]));
    EXPECT_LT (worst / largest, 1e-4)
        << name << ": worst difference " << worst << ", largest value " << largest;
}

// Runs the warm-up and then each window in order on one runner. The state is reset once, before
// the warm-up, so each window continues from the state the previous one left, as in the reference.
// Losses are appended to the argument and gradients returned, one entry per window.
std::vector<std::vector<double>> runWindows (const Oracle& o, int threads, std::vector<double>& losses)
{
    auto x = chunked (o.x, o.steps, o.sequences);
    auto y = chunked (o.y, o.steps, o.sequences);
    BatchRunner runner (threads, int (x.size()), 512);
    runner.setParameters (o.parameters);
    runner.resetStates();
    std::vector<const float*> xp, yp;
    for (size_t c = 0; c < x.size(); ++c)
    {
        xp.push_back (x[c].data());
        yp.push_back (y[c].data());
    }
    runner.warmup (xp, o.warmup);
    std::vector<std::vector<double>> gradients;
    int start = o.warmup;
    for (const auto& w : o.reference["windows"])
    {
        const int length = w["length"].get<int>();
        for (size_t c = 0; c < x.size(); ++c)
        {
            // The chunks are stored step by step, so skipping start steps means skipping start x
            // kLanes values. Inputs and targets must move together.
            xp[c] = x[c].data() + size_t (start) * kLanes;
            yp[c] = y[c].data() + size_t (start) * kLanes;
        }
        // A new vector for each window, so nothing from the previous window's gradient can reach
        // this one.
        std::vector<double> g;
        losses.push_back (
            runner.windowGradient (xp, yp, length, o.reference["pre_emphasis"].get<float>(), g));
        gradients.push_back (g);
        start += length;
    }
    return gradients;
}
} // namespace

TEST (GradientOracle, LossAndGradientsMatchAutogradAcrossTwoWindows)
{
    const Oracle o = loadOracle();
    // Otherwise chunked would drop the last sequences and the comparison would cover a different
    // batch.
    ASSERT_EQ (o.sequences % kLanes, 0);
    std::vector<double> losses;
    const auto gradients = runWindows (o, 2, losses);
    ASSERT_EQ (gradients.size(), 2u);
    for (size_t w = 0; w < gradients.size(); ++w)
    {
        SCOPED_TRACE ("window " + std::to_string (w + 1));
        const auto& ref = o.reference["windows"][w];
        EXPECT_NEAR (losses[w], ref["loss"].get<double>(), 1e-5 * ref["loss"].get<double>());
        expectTensorClose (gradients[w], param::wih, ref["weight_ih"], "rec.weight_ih_l0");
        expectTensorClose (gradients[w], param::whh, ref["weight_hh"], "rec.weight_hh_l0");
        // PyTorch adds two bias vectors where the parameters here hold one. As only their sum
        // enters the network, both have the same gradient, and one reference serves.
        expectTensorClose (gradients[w], param::bias, ref["bias"], "rec.bias_ih_l0 (= rec.bias_hh_l0)");
        expectTensorClose (gradients[w], param::wlin, ref["lin_weight"], "lin.weight");
        expectTensorClose (gradients[w], param::blin, ref["lin_bias"], "lin.bias");
    }
    // The windows differ (the second starts from the first one's state), so a trainer that reset the
    // state between windows, or carried gradients across them, would fail above.
    EXPECT_NE (losses[0], losses[1]);
}

// Compares for exact equality on purpose. Floating-point sums depend on the order of addition, so
// a reduction that followed thread timing would differ in the last bits and fail here.
TEST (GradientOracle, ThreadCountDoesNotChangeTheResult)
{
    const Oracle o = loadOracle();
    std::vector<double> lossesOne, lossesThree;
    const auto one = runWindows (o, 1, lossesOne);
    const auto three = runWindows (o, 3, lossesThree);
    EXPECT_EQ (lossesOne, lossesThree);
    EXPECT_EQ (one, three);
}

TEST (GradientOracle, ForwardPassMatchesPyTorchOnTheStoredDocument)
{
    // The document as PyTorch loads it (load_state_dict) and runs it in float32.
    const std::string raw = readTextFile (fixture ("oracle_model_io.f32"));
    // Half of the file is the input and half the expected output: 65536 bytes give n = 8192.
    const size_t n = raw.size() / (2 * sizeof (float));
    ASSERT_EQ (n, 8192u);
    std::vector<float> input (n), expected (n);
    std::memcpy (input.data(), raw.data(), n * sizeof (float));
    std::memcpy (expected.data(), raw.data() + n * sizeof (float), n * sizeof (float));

    WorkerPool pool (1);
    const auto out =
        processSignals (readModelDocument (readTextFile (fixture ("oracle_model.json"))), {input}, pool);
    ASSERT_EQ (out.size(), 1u);
    double worst = 0.0, change = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        // This tolerance is absolute, in units of the signal, unlike the relative one used for
        // gradients.
        worst = std::max (worst, double (std::abs (out[0][i] - expected[i])));
        change = std::max (change, double (std::abs (expected[i] - input[i])));
    }
    EXPECT_LT (worst, 1e-5);
    EXPECT_GT (change, 0.1); // the network does change the signal, so the comparison means something
}

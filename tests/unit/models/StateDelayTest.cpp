// The state delay: a model run at R times the rate it was trained at, its state fed back from R
// steps ago, against the same model at its training rate; the linearised stability of every
// shipped document at every rate it runs at; and the state delay's bookkeeping.

#include "tests/support/AllocationCounter.h"

#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

std::unique_ptr<RT_LSTM> loadShipped (std::size_t index)
{
    const std::string path =
        std::string (VARLOMO_SOURCE_DIR) + "/resources/models/" + Catalogue::documentNames[index];
    std::ifstream in (path, std::ios::binary);
    EXPECT_TRUE (in.good()) << "missing " << path;
    const std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (text.data(), text.size());
    return model;
}

/** A few sines at multiples of 10 Hz: band-limited, and sampled at any rate it is the same signal
    at that rate (the signal at 96 kHz upsampled, or resampled, without any filter's error).
*/
struct Tones
{
    std::vector<double> frequencies, amplitudes;

    std::vector<float> at (double rate, int samples) const
    {
        std::vector<float> x ((std::size_t) samples);
        for (int i = 0; i < samples; ++i)
        {
            double v = 0.0;
            for (std::size_t k = 0; k < frequencies.size(); ++k)
                v += amplitudes[k] * std::sin (2.0 * pi * frequencies[k] * i / rate + 0.7 * (double) k);
            x[(std::size_t) i] = (float) v;
        }
        return x;
    }
};

/** The network's part of the output (output - input) over the last 0.1 s of 0.5 s at `rate`,
    as the complex amplitudes of its 10 Hz bins from 10 Hz to 20 kHz: the output brought to any
    rate's band below 20 kHz, so that runs at different rates compare directly.
*/
std::vector<std::complex<double>> networkSpectrum (RT_LSTM& model, const Tones& tones, double rate)
{
    const auto total = (int) std::lround (0.5 * rate);
    const auto window = (int) std::lround (0.1 * rate);
    const auto input = tones.at (rate, total);
    std::vector<float> output (input.size());

    model.reset();
    for (int start = 0; start < total; start += 509)
    {
        const auto n = std::min (509, total - start);
        model.process (input.data() + start, output.data() + start, n);
    }

    // Goertzel's recursion per bin.
    std::vector<std::complex<double>> bins;
    for (int bin = 1; bin <= 2000; ++bin)
    {
        const auto w = 2.0 * pi * 10.0 * bin / rate;
        const auto coefficient = 2.0 * std::cos (w);
        double s1 = 0.0, s2 = 0.0;
        for (int k = total - window; k < total; ++k)
        {
            const auto s0 =
                (double) (output[(std::size_t) k] - input[(std::size_t) k]) + coefficient * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        // Phase taken at the end of the window, 0.5 s, the same instant at every rate.
        const std::complex<double> y (s1 - s2 * std::cos (w), s2 * std::sin (w));
        bins.push_back (y * std::polar (2.0 / window, w));
    }
    return bins;
}

double relativeDifference (const std::vector<std::complex<double>>& a,
                           const std::vector<std::complex<double>>& b)
{
    double difference = 0.0, reference = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        difference += std::norm (a[i] - b[i]);
        reference += std::norm (b[i]);
    }
    return std::sqrt (difference / reference);
}

/** The relative RMS difference of two runs of a model from sample `from` on, over the power of
    the reference run's network part (output - input): the skip connection, common to both, does
    not dilute it.
*/
double networkError (const std::vector<float>& output,
                     const std::vector<float>& reference,
                     const std::vector<float>& input,
                     std::size_t from = 0)
{
    double error = 0.0, power = 0.0;
    for (std::size_t i = from; i < reference.size(); ++i)
    {
        error += std::pow ((double) output[i] - reference[i], 2.0);
        power += std::pow ((double) reference[i] - input[i], 2.0);
    }
    return std::sqrt (error / power);
}

// ---------------------------------------------------------------------------------------------
// The linearised recursion around the rest state

struct RestLinearisation
{
    Eigen::MatrixXd jacobian; // d (h', c') / d (h, c) at the rest state, input 0
};

/** The plain network's step, linearised in double precision around the state it settles in over
    silence (PyTorch's cell: c' = f c + i g, h' = o tanh c').
*/
RestLinearisation linearise (const RT_LSTM& model)
{
    constexpr int units = lstm::numUnits;
    const auto& layer = model.network1().lstmLayer;

    Eigen::MatrixXd recurrent (lstm::numGates, units);
    Eigen::VectorXd bias (lstm::numGates);
    for (int row = 0; row < lstm::numGates; ++row)
    {
        bias (row) = layer.biasValue (row);
        for (int j = 0; j < units; ++j)
            recurrent (row, j) = layer.recurrentWeight (j, row);
    }

    const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-v)); };
    Eigen::VectorXd h = Eigen::VectorXd::Zero (units), c = Eigen::VectorXd::Zero (units);
    Eigen::VectorXd i (units), f (units), g (units), o (units), next (units);

    const auto gates = [&]
    {
        const Eigen::VectorXd z = recurrent * h + bias;
        for (int u = 0; u < units; ++u)
        {
            i (u) = sigmoid (z (u));
            f (u) = sigmoid (z (units + u));
            g (u) = std::tanh (z (2 * units + u));
            o (u) = sigmoid (z (3 * units + u));
        }
    };

    for (int step = 0; step < 100000; ++step)
    {
        gates();
        c = f.cwiseProduct (c) + i.cwiseProduct (g);
        h = o.cwiseProduct (c.array().tanh().matrix());
    }

    gates();
    const Eigen::VectorXd cNext = f.cwiseProduct (c) + i.cwiseProduct (g);
    const Eigen::VectorXd tanhC = cNext.array().tanh().matrix();

    RestLinearisation result{Eigen::MatrixXd::Zero (2 * units, 2 * units)};
    auto& jac = result.jacobian;
    for (int u = 0; u < units; ++u)
    {
        for (int j = 0; j < units; ++j)
        {
            const auto dc = c (u) * f (u) * (1.0 - f (u)) * recurrent (units + u, j) +
                            g (u) * i (u) * (1.0 - i (u)) * recurrent (u, j) +
                            i (u) * (1.0 - g (u) * g (u)) * recurrent (2 * units + u, j);
            const auto dOut = o (u) * (1.0 - o (u)) * recurrent (3 * units + u, j);
            jac (units + u, j) = dc;
            jac (u, j) = dOut * tanhC (u) + o (u) * (1.0 - tanhC (u) * tanhC (u)) * dc;
        }
        jac (units + u, units + u) = f (u);
        jac (u, units + u) = o (u) * (1.0 - tanhC (u) * tanhC (u)) * f (u);
    }
    return result;
}

/** The largest root magnitude of s[t] = J sum_k taps[k] s[t - firstDelay - k] (or, for chains,
    s[t] = J s[t - chains]).
*/
double spectralRadius (const RestLinearisation& lin, const StateDelay::Design& design)
{
    const auto n = (int) lin.jacobian.rows();

    if (design.numTaps == 0)
    {
        const auto roots = lin.jacobian.eigenvalues();
        return std::pow (roots.cwiseAbs().maxCoeff(), 1.0 / design.chains);
    }

    const auto depth = design.firstDelay + design.numTaps - 1;
    Eigen::MatrixXd companion = Eigen::MatrixXd::Zero (n * depth, n * depth);
    for (int k = 0; k < design.numTaps; ++k)
        companion.block (0, n * (design.firstDelay + k - 1), n, n) =
            lin.jacobian * (double) design.taps[(std::size_t) k];
    for (int d = 1; d < depth; ++d)
        companion.block (n * d, n * (d - 1), n, n).setIdentity();

    return companion.eigenvalues().cwiseAbs().maxCoeff();
}

/** Every rate the models run at: the common host rates in both modes, and the low host rates
    (22.05 and 32 kHz) oversampled four and eight times.
*/
const double runRates[] = {88200.0, 96000.0, 176400.0, 192000.0, 128000.0, 256000.0};
} // namespace

// ---------------------------------------------------------------------------------------------

TEST (StateDelay, DesignsAreExactChainsForWholeRatiosAndInterpolateOtherwise)
{
    struct Case
    {
        double ratio;
        int chains, firstDelay, numTaps;
    };
    for (const auto& c : {Case{1.0, 1, 1, 0},
                          Case{2.0, 2, 1, 0},
                          Case{4.0, 4, 1, 0},
                          Case{0.91875, 1, 1, 2},
                          Case{1.0884, 1, 1, 4},
                          Case{1.4512, 1, 1, 4},
                          Case{1.8375, 1, 1, 3},
                          Case{2.1769, 1, 1, 3},
                          Case{2.6667, 1, 2, 3}})
    {
        SCOPED_TRACE (c.ratio);
        const auto d = StateDelay::designFor (c.ratio);
        EXPECT_EQ (d.numTaps, c.numTaps);
        if (c.numTaps == 0)
        {
            EXPECT_EQ (d.chains, c.chains);
            continue;
        }
        EXPECT_EQ (d.firstDelay, c.firstDelay);

        // The taps reproduce polynomials up to their order at the delay: sum 1, first moment
        // the delay itself.
        double sum = 0.0, moment = 0.0;
        for (int k = 0; k < d.numTaps; ++k)
        {
            sum += d.taps[(size_t) k];
            moment += d.taps[(size_t) k] * (float) (d.firstDelay + k);
        }
        EXPECT_NEAR (sum, 1.0, 1e-6);
        EXPECT_NEAR (moment, c.ratio, 1e-5);
    }
}

TEST (StateDelay, TwiceTheTrainingRateRunsTwoExactChainsThatMatchTheTrainingRate)
{
    // A sum of tones sampled at 192 kHz is that signal at 96 kHz upsampled by 2. With the state
    // delay the even samples form a chain of their own that sees exactly the 96 kHz signal, so
    // their outputs equal the 96 kHz run within the rounding of the kernel's two-chain form
    // (below 1e-6 here; one sample off the chain would be off by 1e-2 and more); the odd chain runs the same
    // recurrence on the signal half a training step later. In the periodic steady state every output
    // component of that chain then comes half a step later too, except for distortion products
    // above 48 kHz, which the 96 kHz run folds into its band: at this level (the tones reach
    // 7 kHz) they are below float rounding, and the 192 kHz output brought to the band below
    // 20 kHz matches the training-rate run within 2e-6 (measured on every shipped document).
    // 1e-4 leaves room for the rounding of other kernels. Without the state delay the same
    // comparison is off by 64 % or more.
    const Tones tones{{110.0, 1230.0, 6970.0}, {0.25, 0.15, 0.05}};

    for (std::size_t i = 0; i < Catalogue::documentNames.size(); ++i)
    {
        SCOPED_TRACE (Catalogue::documentNames[i]);
        const auto model = loadShipped (i);
        const auto reference = networkSpectrum (*model, tones, 96000.0);

        model->setStateDelay (2.0);
        const auto delayed = networkSpectrum (*model, tones, 192000.0);
        EXPECT_LT (relativeDifference (delayed, reference), 1.0e-4);

        model->setStateDelay (1.0);
        const auto plain = networkSpectrum (*model, tones, 192000.0);
        EXPECT_GT (relativeDifference (plain, reference), 0.3);

        // The even chain against the training rate, sample for sample.
        const auto x96 = tones.at (96000.0, 4096), x192 = tones.at (192000.0, 8192);
        std::vector<float> y96 (x96.size()), y192 (x192.size());
        model->reset();
        model->process (x96.data(), y96.data(), (int) x96.size());
        model->setStateDelay (2.0);
        model->reset();
        for (int start = 0, size = 1; start < 8192; start += size, size = size % 7 + 1)
            model->process (x192.data() + start, y192.data() + start, std::min (size, 8192 - start));
        for (std::size_t k = 0; k < y96.size(); ++k)
            ASSERT_NEAR (y192[2 * k], y96[k], 1.0e-5f) << "sample " << k;
    }
}

TEST (StateDelay, FractionalRatiosMatchTheTrainingRate)
{
    // The same tones sampled at 88.2 and 176.4 kHz are the 96 kHz signal resampled exactly.
    // The interpolated state is a polynomial's estimate of the state between stored steps; its
    // error grows with the state's own movement over a step and with the distance extrapolated.
    // At 176.4 kHz (the quadratic between delays 1 and 3) the outputs below 20 kHz match the
    // training-rate run within 2e-4 on every shipped document; at 88.2 kHz (linear
    // extrapolation 0.08 steps beyond the last stored state) within 6.1e-3, the CASS documents,
    // whose states move fastest, worst. The tolerances take twice to five times those figures;
    // without the state delay the runs are 5.6 % (88.2 kHz) and 54 % (176.4 kHz) off or more.
    struct Case
    {
        double rate, tolerance, plainAtLeast;
    };
    const Tones tones{{110.0, 1230.0, 6970.0}, {0.25, 0.15, 0.05}};

    for (std::size_t i = 0; i < Catalogue::documentNames.size(); ++i)
    {
        SCOPED_TRACE (Catalogue::documentNames[i]);
        const auto model = loadShipped (i);
        const auto reference = networkSpectrum (*model, tones, 96000.0);

        for (const auto& c : {Case{88200.0, 0.012, 0.04}, Case{176400.0, 1.0e-3, 0.3}})
        {
            SCOPED_TRACE (c.rate);
            model->setStateDelay (StateDelay::ratioOf (c.rate, 96000.0));
            EXPECT_LT (relativeDifference (networkSpectrum (*model, tones, c.rate), reference), c.tolerance);

            model->setStateDelay (1.0);
            EXPECT_GT (relativeDifference (networkSpectrum (*model, tones, c.rate), reference),
                       c.plainAtLeast);
        }
    }
}

TEST (StateDelay, EveryShippedDocumentIsStableAtEveryRunRate)
{
    // Linearised around the rest state, the delayed recursion's roots stay inside the unit
    // circle for the design of every ratio, with the current training rate and with 88.2 kHz.
    // The cubic through delays 1 .. 4, which designFor uses only below 1.5, fails the same
    // check at 1.8375 on the shipped documents: the check tells the designs apart.
    int cubicUnstable = 0;

    for (std::size_t i = 0; i < Catalogue::documentNames.size(); ++i)
    {
        SCOPED_TRACE (Catalogue::documentNames[i]);
        const auto model = loadShipped (i);
        const auto lin = linearise (*model);

        for (const auto trainingRate : {Catalogue::trainingRate, 88200.0})
        {
            for (const auto rate : runRates)
            {
                const auto ratio = StateDelay::ratioOf (rate, trainingRate);
                SCOPED_TRACE (ratio);
                EXPECT_LT (spectralRadius (lin, StateDelay::designFor (ratio)), 1.0);
            }
        }

        if (spectralRadius (lin, StateDelay::lagrange (1.8375, 1, 3)) > 1.0)
            ++cubicUnstable;
    }

    EXPECT_GT (cubicUnstable, 0);
}

TEST (StateDelay, PhaseAndHistoryCarryAcrossBlocksOfAnySize)
{
    const auto model = loadShipped (4);
    const auto twin = loadShipped (4);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
    std::vector<float> input (5000);
    for (auto& v : input)
        v = dist (rng);

    for (const auto ratio : {2.0, 3.0, 0.91875, 1.8375, 2.1769})
    {
        SCOPED_TRACE (ratio);
        model->setStateDelay (ratio);
        twin->setStateDelay (ratio);
        model->reset();
        twin->reset();

        std::vector<float> whole (input.size()), pieces (input.size());
        model->process (input.data(), whole.data(), (int) input.size());
        std::uniform_int_distribution<int> sizes (0, 700);
        for (int start = 0; start < (int) input.size();)
        {
            const auto n = std::min (sizes (rng), (int) input.size() - start);
            twin->process (input.data() + start, pieces.data() + start, n);
            start += n;
        }
        EXPECT_EQ (whole, pieces);
    }
}

TEST (StateDelay, TheDelayedLoopsRunAsTheStepByStepFormOnEveryShippedDocument)
{
    // Between whole ratios a kernel with delayed loops runs a stereo pair of one document
    // through its delayed pair and a lone chain through its delayed chain: each forms a step's
    // state inside its step loop (a step ahead, or as each group's h comes out when the first
    // tap is the step before) instead of interpolating it before a one-step call. Both must give
    // what the step-by-step form of the same kernel gives, bit for bit: the pair what two states
    // interpolated and run in one two-chain call a step give, the lone chain what one state in
    // one-chain calls gives. And the same at every block size. Halfway the ratio changes, so that
    // the loops carry on from states they did not make themselves. A state summed in another
    // order, a channel that took the other's state or input, a chain that lost its phase or a
    // state formed from the wrong steps would all differ. The pair must also stay within rounding
    // of one chain run alone, which the two-chain sums may reach in another order. At whole
    // ratios both run exact chains and must agree too.
    constexpr int length = 6000;
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.6f, 0.6f);
    std::vector<float> left (length), right (length);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = dist (rng);
        right[i] = 0.5f * std::sin (0.01f * (float) i);
    }

    // Every design the ratios run with: chains, the linear extrapolation, the cubic, the
    // quadratic from the step before and the quadratic from two steps before.
    const double ratios[] = {1.0, 2.0, 0.91875, 1.0884, 1.8375, 2.1769, 3.2653};

    // Each kernel that has delayed loops, or the fastest where none has.
    std::vector<RT_LSTM::Kernel> kernels;
    for (const auto kernel : RT_LSTM::availableKernels())
        if (lstm::kernelTable (kernel).delayedPair != nullptr)
            kernels.push_back (kernel);
    if (kernels.empty())
        kernels.push_back (lstm::bestKernel());

    for (const auto kernel : kernels)
    {
        SCOPED_TRACE (lstm::kernelName (kernel));
        const auto& table = lstm::kernelTable (kernel);
        auto stepByStep = table;
        stepByStep.delayedPair = nullptr;
        stepByStep.delayedChain = nullptr;

        double largest = 0.0;
        for (std::size_t document = 0; document < Catalogue::documentNames.size(); ++document)
        {
            const auto model = loadShipped (document);
            const auto weights = model->network1().kernelWeights();
            for (std::size_t index = 0; index < std::size (ratios); ++index)
            {
                const auto ratio = ratios[index], later = ratios[(index + 3) % std::size (ratios)];
                SCOPED_TRACE (::testing::Message()
                              << "document " << document << ", ratio " << ratio << " then " << later);

                // The channels (one or two) through `loops`, in one block or in random blocks
                // of 0 to 700 samples.
                const auto run = [&] (const lstm::KernelTable& loops,
                                      std::vector<std::vector<float>> channels,
                                      bool randomBlocks)
                {
                    const auto count = (int) channels.size();
                    std::vector<StateDelay> states ((std::size_t) count);
                    std::uniform_int_distribution<int> sizes (0, 700);
                    for (const auto& [begin, end, delay] :
                         {std::tuple (0, length / 2, ratio), std::tuple (length / 2, length, later)})
                    {
                        for (auto& state : states)
                            state.setRatio (delay);
                        for (int start = begin; start < end;)
                        {
                            const auto n = randomBlocks ? std::min (sizes (rng), end - start) : end - start;
                            StateDelay* pointers[2];
                            const float* in[2];
                            float* out[2];
                            for (int i = 0; i < count; ++i)
                            {
                                pointers[i] = &states[(std::size_t) i];
                                in[i] = out[i] = channels[(std::size_t) i].data() + start;
                            }
                            if (count == 1)
                                states[0].process (loops, weights, in[0], out[0], n);
                            else
                                StateDelay::processTogether (loops, weights, pointers, in, out, count, n);
                            start += n;
                        }
                    }
                    return channels;
                };

                const std::vector<std::vector<float>> reference{run (stepByStep, {left}, false)[0],
                                                                run (stepByStep, {right}, false)[0]};
                const auto pair = run (table, {left, right}, false);
                EXPECT_EQ (pair, run (stepByStep, {left, right}, false)) << "pair";
                ASSERT_EQ (run (table, {left, right}, true), pair);
                for (std::size_t c = 0; c < 2; ++c)
                    EXPECT_EQ (run (table, {c == 0 ? left : right}, c == 1)[0], reference[c]) << "lone chain";

                for (std::size_t c = 0; c < 2; ++c)
                {
                    const auto relative = networkError (pair[c], reference[c], c == 0 ? left : right);
                    largest = std::max (largest, relative);
                    // The delayed pairs sum each gate as the one-chain loops do, so a channel of a
                    // pair gives the floats of the channel run alone.
                    if (table.delayedPair != nullptr)
                        EXPECT_TRUE (pair[c] == reference[c])
                            << "pair against one chain: relative " << relative;
                    else
                        EXPECT_LT (relative, 1.0e-5) << "pair against one chain";
                }
            }
        }
        std::cout << lstm::kernelName (kernel)
                  << ": largest relative RMS difference of the pair from one chain " << largest << std::endl;
    }
}

TEST (StateDelay, APairWhoseDocumentChangesCarriesOnAsItsModelsWould)
{
    // A model keeps only h and c across a change of document, so the delayed pair must carry
    // nothing else from one document into the next (an earlier form kept the past steps'
    // recurrent products, which belong to the weights they were formed with): each channel goes
    // on as its own model does.
    const auto before = loadShipped (3), after = loadShipped (15);
    constexpr int half = 2000;
    std::vector<float> left (2 * half), right (2 * half);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        left[i] = 0.4f * std::sin (0.013f * (float) i);
        right[i] = 0.3f * std::sin (0.021f * (float) i + 1.0f);
    }

    for (const auto ratio : {1.0884, 2.1769})
    {
        SCOPED_TRACE (ratio);
        RT_LSTM first, second, firstAlone, secondAlone;
        for (auto* model : {&first, &second, &firstAlone, &secondAlone})
        {
            model->setWeights (before->getWeights());
            model->setStateDelay (ratio);
        }
        auto l = left, r = right, lAlone = left, rAlone = right;
        for (const auto& [start, weights] :
             {std::pair (0, before->getWeights()), std::pair (half, after->getWeights())})
        {
            for (auto* model : {&first, &second, &firstAlone, &secondAlone})
                model->setWeights (weights);
            RT_LSTM::processPair (
                first, second, l.data() + start, l.data() + start, r.data() + start, r.data() + start, half);
            firstAlone.process (lAlone.data() + start, lAlone.data() + start, half);
            secondAlone.process (rAlone.data() + start, rAlone.data() + start, half);
        }

        for (const auto& [pairOutput, alone, input] :
             {std::tuple (l, lAlone, left), std::tuple (r, rAlone, right)})
            EXPECT_LT (networkError (pairOutput, alone, input, half), 1.0e-5);
    }
}

TEST (StateDelay, EachStepReadsTheStateOfRatioStepsAgo)
{
    // A stand-in network whose state is its last input and whose output adds that state to the
    // input shows exactly which past step each step reads: out[t] = x[t] + x[t - delay],
    // interpolated for a fractional delay. The control value of a conditioned step goes to
    // the output as it is, so that the ramp each sample sees shows through the chains.
    struct Remember
    {
        static void
        plain (const lstm::KernelWeights&, lstm::KernelState& s, const float* in, float* out, int n) noexcept
        {
            for (int k = 0; k < n; ++k)
            {
                const auto x = in[k];
                out[k] = x + s.hidden[0];
                s.hidden[0] = x;
                s.cell[0] = 2.0f * x;
            }
        }
        static void runChains (
            lstm::PlainKernel step, const lstm::KernelWeights& w, const lstm::Chain* c, int numChains, int n)
        {
            for (int i = 0; i < numChains; ++i)
            {
                auto state = c[i].state;
                for (int k = 0; k < n; ++k)
                    step (w, state, c[i].input + k * c[i].stride, c[i].output + k * c[i].stride, 1);
            }
        }
        static void chains (const lstm::KernelWeights& w, const lstm::Chain* c, int numChains, int n) noexcept
        {
            runChains (plain, w, c, numChains, n);
        }
        static void
        poisonChains (const lstm::KernelWeights& w, const lstm::Chain* c, int numChains, int n) noexcept
        {
            runChains (poison, w, c, numChains, n);
        }
        static void conditioned (const lstm::KernelWeights&,
                                 lstm::KernelState&,
                                 const float*,
                                 float* out,
                                 int n,
                                 const lstm::ControlRamp& r) noexcept
        {
            for (int k = 0; k < n; ++k)
                out[k] = r.ramping ? r.last + (float) (k + 1) * r.step : r.value;
        }
        static void
        poison (const lstm::KernelWeights&, lstm::KernelState& s, const float* in, float* out, int n) noexcept
        {
            for (int k = 0; k < n; ++k)
                out[k] = in[k];
            s.cell[lstm::numUnits - 1] = std::numeric_limits<float>::quiet_NaN();
        }
    };
    // Tables with the stand-in's steps and nothing else but the generic interpolation.
    const auto tableOf = [] (lstm::PlainKernel plain, lstm::PlainChainsKernel chains)
    {
        lstm::KernelTable table{};
        table.plain = plain;
        table.conditioned = Remember::conditioned;
        table.plainChains = chains;
        table.interpolate = lstm::genericKernelTable()->interpolate;
        return table;
    };
    const auto remember = tableOf (Remember::plain, Remember::chains);
    const auto poison = tableOf (Remember::poison, Remember::poisonChains);
    const lstm::KernelWeights none{nullptr, nullptr, nullptr, nullptr, 0.0f};

    std::vector<float> x (300);
    for (std::size_t t = 0; t < x.size(); ++t)
        x[t] = (float) ((t * 37) % 101) - 50.0f;

    for (const auto ratio : {1.0, 2.0, 3.0, 4.0, 0.91875, 1.0884, 1.8375, 2.1769, 2.6667})
    {
        SCOPED_TRACE (ratio);
        StateDelay delay;
        delay.setRatio (ratio);
        const auto design = delay.getDesign();
        std::vector<float> out (x.size());
        for (int start = 0, size = 1; start < (int) x.size(); start += size, size = size * 2 % 61 + 1)
            delay.process (remember,
                           none,
                           x.data() + start,
                           out.data() + start,
                           std::min (size, (int) x.size() - start));

        const auto past = [&] (int t) { return t >= 0 ? (double) x[(std::size_t) t] : 0.0; };
        for (int t = 8; t < (int) x.size(); ++t)
        {
            double want = past (t);
            if (design.numTaps == 0)
                want += past (t - design.chains);
            else
                for (int k = 0; k < design.numTaps; ++k)
                    want += design.taps[(std::size_t) k] * past (t - design.firstDelay - k);
            ASSERT_NEAR (out[(std::size_t) t], want, 1e-3 * (1.0 + std::abs (want))) << "step " << t;
        }
        // The latest state is the last step's.
        EXPECT_EQ (delay.getHidden()[0], x.back());
        EXPECT_EQ (delay.getCell()[0], 2.0f * x.back());

        // A conditioned block: sample k sees last + (k + 1) step whichever chain runs it.
        std::vector<float> control (37);
        delay.process (
            remember, none, x.data(), control.data(), 37, lstm::ControlRamp{0.5f, 0.25f, 9.75f, true});
        for (int k = 0; k < 37; ++k)
            ASSERT_NEAR (control[(std::size_t) k], 0.5f + 0.25f * (float) (k + 1), 1e-5f) << k;

        // reset clears every stored state.
        delay.reset();
        delay.process (remember, none, x.data(), out.data(), 8);
        // Steps with nothing stored before them read zeros.
        for (int t = 0; t < (design.numTaps == 0 ? design.chains : 1); ++t)
            EXPECT_EQ (out[(std::size_t) t], x[(std::size_t) t]);

        // A non-finite value in one chain or one stored step, not only in the latest, shows.
        delay.process (poison, none, x.data(), out.data(), 1);
        delay.process (remember, none, x.data(), out.data(), 1);
        EXPECT_FALSE (delay.isFinite());
        delay.reset();
        EXPECT_TRUE (delay.isFinite());
    }
}

TEST (StateDelay, ChangesOfDelayCarryTheLatestStateOn)
{
    // At rest the output does not move when the delay changes, in either direction.
    const auto model = loadShipped (0);
    std::vector<float> silence (20000, 0.0f), rest (20000);
    model->setStateDelay (1.0);
    model->reset();
    model->process (silence.data(), rest.data(), 20000);
    const auto atRest = rest.back();

    for (const auto ratio : {2.0, 0.91875, 1.8375, 4.0, 1.0})
    {
        SCOPED_TRACE (ratio);
        model->setStateDelay (ratio);
        EXPECT_EQ (model->getStateDelay(), ratio);
        model->process (silence.data(), rest.data(), 64);
        EXPECT_NEAR (rest[0], atRest, 1e-6f);
        EXPECT_NEAR (rest[63], atRest, 1e-6f);
    }
}

TEST (StateDelay, ProcessingAllocatesNothingAtAnyRatio)
{
    const auto model = loadShipped (2);
    RT_LSTM other;
    other.setWeights (model->getWeights());
    std::vector<float> buffer (4096, 0.1f), second (4096, -0.1f);

    for (const auto ratio : {1.0, 2.0, 0.91875, 1.8375})
    {
        SCOPED_TRACE (ratio);
        AllocationCounter counter;
        model->setStateDelay (ratio);
        other.setStateDelay (ratio);
        model->process (buffer.data(), buffer.data(), 4096);
        RT_LSTM::processPair (
            *model, other, buffer.data(), buffer.data(), second.data(), second.data(), 4096);
        model->process (buffer.data(), 0.5f, buffer.data(), 1000);
        model->reset();
        model->recoverIfNotFinite();
        EXPECT_EQ (counter.allocations(), 0u);
        EXPECT_EQ (counter.deallocations(), 0u);
    }
}

// Short training runs on a synthetic tape-like system: a one-pole low-pass into a tanh saturator.

#include "ModelDocument.h"
#include "Trainer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>

using namespace vtrain;

namespace
{
// Builds clips whose target is the input sent through the low-pass and the saturator. All
// randomness comes from one generator in a fixed order (a clip's frequency, then one noise value
// per sample), so the same arguments give the same split. The tests use different seeds for
// training and validation to keep the two apart.
Split saturatorSplit (unsigned seed, int clips, int length)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> uniform (0.0f, 1.0f);
    Split s;
    s.sampleRate = 96000.0;
    for (int c = 0; c < clips; ++c)
    {
        ClipPair clip;
        clip.name = "clip" + std::to_string (c);
        float phase = 0.0f, lowpass = 0.0f;
        // In cycles per sample, so 0.002 to 0.032 is 192 to 3072 Hz at the rate of 96000 set
        // above. phase counts cycles and is turned into radians only inside the sine.
        const float freq = 0.002f + 0.03f * uniform (rng);
        for (int n = 0; n < length; ++n)
        {
            // A tone whose level sweeps slowly, plus a little noise.
            const float level = 0.15f + 0.6f * (0.5f + 0.5f * std::sin (0.0007f * float (n) + float (c)));
            phase += freq;
            const float x = level * std::sin (6.2831853f * phase) + 0.02f * (uniform (rng) - 0.5f);
            // The filter state carries over from sample to sample: each step closes a quarter of
            // the gap to the input. From rest, a constant input of 1 gives 0.25, then 0.4375.
            lowpass += 0.25f * (x - lowpass);
            clip.input.push_back (x);
            clip.target.push_back (0.9f * std::tanh (1.8f * lowpass));
        }
        s.clips.push_back (std::move (clip));
    }
    return s;
}

TrainingConfig smallConfig()
{
    TrainingConfig c;
    c.chunksPerBatch = 1;
    c.segmentLength = 1088;
    c.warmup = 64;
    c.window = 256;
    c.learningRate = 1e-2;
    c.validationPiece = 2048;
    c.maxEpochs = 30;
    // Above maxEpochs, so that patience does not end a run early; the first test counts on all 30
    // epochs being in the history.
    c.stopPatience = 100;
    return c;
}

// An output folder named after the given name and the process, so that test processes running side
// by side do not share one. It only clears and removes the path; creating the folder is left to
// the trainer. Declare it before a trainer that writes there, so that it is destroyed after it.
struct TemporaryDirectory
{
    TemporaryDirectory (const std::string& name)
        : path (std::filesystem::temp_directory_path() /
                ("varlomo-trainer-test-" + name + "-" + std::to_string (::getpid())))
    {
        std::filesystem::remove_all (path);
    }
    ~TemporaryDirectory() { std::filesystem::remove_all (path); }
    std::filesystem::path path;
};
} // namespace

TEST (TrainingRun, ReducesTheValidationLoss)
{
    const Split train = saturatorSplit (1, 2, 8 * 1088 + 100);
    const Split valid = saturatorSplit (2, 1, 6000);
    Trainer trainer (smallConfig(), train, valid, initialParameters (11));
    EXPECT_TRUE (trainer.run());
    const auto& history = trainer.history();
    ASSERT_EQ (history.size(), 31u); // the starting point and 30 epochs
    const double initial = history.front().valid.loss;
    // The start has to be clearly bad, or a tenfold reduction would prove little.
    EXPECT_GT (initial, 0.1);
    EXPECT_LT (trainer.bestMetrics().loss, 0.1 * initial);
    EXPECT_LT (history.back().trainLoss, 0.2 * history[1].trainLoss);
    // The kept model is the best one seen, and evaluating it again gives its recorded loss.
    for (const auto& r : history)
        EXPECT_GE (r.valid.loss, trainer.bestMetrics().loss);
    WorkerPool pool (1);
    const auto c = smallConfig();
    EXPECT_DOUBLE_EQ (evaluate (trainer.best(), valid, c.validationPiece, c.warmup, c.preEmphasis, pool).loss,
                      trainer.bestMetrics().loss);
}

TEST (TrainingRun, AnInterruptedRunEndsWithTheSameModel)
{
    const Split train = saturatorSplit (3, 2, 8 * 1088);
    const Split valid = saturatorSplit (4, 1, 4000);
    TrainingConfig c = smallConfig();
    c.maxEpochs = 5;

    // The reference: a single session, before the time limit, the output folder and the second
    // thread are set. The exact comparisons below therefore also demand that neither the thread
    // setting nor the pauses change a single parameter.
    Trainer straight (c, train, valid, initialParameters (5));
    ASSERT_TRUE (straight.run());

    TemporaryDirectory dir ("resume");
    c.outputDirectory = dir.path.string();
    c.timeLimitSeconds = 1e-9; // pause after every epoch
    c.threads = 2;
    int sessions = 0;
    // Each session is a new trainer that knows the earlier ones only through the output folder.
    // The cap of 10 ends the loop if a run never finishes. Five epochs at one per session make the
    // fifth run() return true, and the counter still goes up once after it, to 5.
    for (bool finished = false; !finished && sessions < 10; ++sessions)
    {
        Trainer session (c, train, valid, initialParameters (5));
        EXPECT_EQ (session.resumed(), sessions > 0);
        finished = session.run();
    }
    EXPECT_EQ (sessions, 5);

    Trainer last (c, train, valid, initialParameters (5));
    EXPECT_TRUE (last.finished());
    EXPECT_EQ (last.current(), straight.current());
    EXPECT_EQ (last.best(), straight.best());
    EXPECT_EQ (last.history().size(), straight.history().size());
    EXPECT_EQ (readTextFile ((dir.path / "best.json").string()), modelDocument (straight.best()));

    // Other settings do not silently continue someone else's run.
    c.learningRate *= 2.0;
    EXPECT_THROW (Trainer (c, train, valid, initialParameters (5)), std::runtime_error);
}

TEST (TrainingRun, ACheckpointGoesOnOnlyWithTheLossItWasWrittenWith)
{
    const Split train = saturatorSplit (3, 2, 8 * 1088);
    const Split valid = saturatorSplit (4, 1, 3000);
    constexpr LossKind kinds[] = {LossKind::pooled, LossKind::perSegment, LossKind::mixed};

    for (const auto written : kinds)
    {
        SCOPED_TRACE (lossName (written));
        TemporaryDirectory dir ("loss");
        TrainingConfig c = smallConfig();
        c.maxEpochs = 2;
        c.outputDirectory = dir.path.string();
        c.timeLimitSeconds = 1e-9; // pause after the first epoch
        c.loss = written;
        // One of two epochs, so the checkpoint of an unfinished run stays in the folder. The
        // trainer is a temporary and is gone before the next ones read that folder.
        Trainer (c, train, valid, initialParameters (5)).run();

        // Of the nine pairs, three resume and six throw. No trainer is run here, so all of them
        // meet the checkpoint of that one epoch.
        for (const auto other : kinds)
        {
            SCOPED_TRACE (lossName (other));
            c.loss = other;
            if (other == written)
                EXPECT_TRUE (Trainer (c, train, valid, initialParameters (5)).resumed());
            else
                EXPECT_THROW (Trainer (c, train, valid, initialParameters (5)), std::runtime_error);
        }
    }
}

TEST (TrainingRun, RemovingTheIdleOffsetSilencesTheModelAtRest)
{
    Parameters p = initialParameters (9, 8.0f);
    for (int g = 0; g < kGates; ++g)
        p[size_t (param::bias + g)] += 0.3f; // a network with a clear offset at rest
    const Parameters q = withoutIdleOffset (p);
    for (int i = 0; i < param::blin; ++i)
        ASSERT_EQ (q[size_t (i)], p[size_t (i)]);

    WorkerPool pool (1);
    // The silence is long so that the state can settle; its last output sample then stands for the
    // model at rest.
    std::vector<float> silence (80000, 0.0f), tone (20000);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * std::sin (0.05f * float (i));
    const auto before = processSignals (p, {silence, tone}, pool);
    const auto after = processSignals (q, {silence, tone}, pool);
    const float offset = before[0].back();
    // Makes sure there is an offset to remove; otherwise the next check could pass without any
    // correction.
    EXPECT_GT (std::abs (offset), 1e-3f);
    EXPECT_LT (std::abs (after[0].back()), 1e-6f);
    // With a signal playing, the correction must be the same constant shift everywhere, so the
    // tone keeps its shape. Steps of 997 test 21 of the 20000 samples.
    for (size_t i = 0; i < tone.size(); i += 997)
        EXPECT_NEAR (after[1][i], before[1][i] - offset, 1e-6f);
}

TEST (TrainingRun, AStateDelayRunsTheInterleavedPhasesApart)
{
    // With a state delay of M steps, phase k of a signal (samples k, k + M, ...) is a run of its own.
    const Parameters p = initialParameters (13, 8.0f);
    WorkerPool pool (2);
    std::mt19937 rng (4);
    std::normal_distribution<float> noise (0.0f, 0.4f);
    // A delay of 2 splits 3001 samples into 1501 and 1500, a delay of 3 into 1001, 1000 and 1000;
    // 3000 divides evenly by both.
    for (const int delay : {2, 3})
        for (const size_t length : {size_t (3001), size_t (3000)}) // phases of unequal and equal length
        {
            SCOPED_TRACE ("delay " + std::to_string (delay) + ", length " + std::to_string (length));
            std::vector<float> x (length);
            for (auto& v : x)
                v = noise (rng);
            std::vector<std::vector<float>> phases (static_cast<size_t> (delay));
            // Sample t becomes sample t / delay of phase t % delay. With a delay of 3, sample 7 is
            // sample 2 of phase 1; the comparison below uses the same mapping backwards.
            for (size_t t = 0; t < length; ++t)
                phases[t % size_t (delay)].push_back (x[t]);
            const auto delayed = processSignals (p, {x, std::vector<float> (17, 0.1f)}, pool, delay);
            const auto separate = processSignals (p, phases, pool);
            ASSERT_EQ (delayed[0].size(), length);
            ASSERT_EQ (delayed[1].size(), 17u);
            for (size_t t = 0; t < length; ++t)
                ASSERT_EQ (delayed[0][t], separate[t % size_t (delay)][t / size_t (delay)]) << "sample " << t;
            // and the delay matters: the plain run differs
            const auto plain = processSignals (p, {x}, pool);
            EXPECT_NE (plain[0][length - 1], delayed[0][length - 1]);
        }
    EXPECT_THROW (processSignals (p, {std::vector<float> (8)}, pool, 0), std::runtime_error);
}

TEST (TrainingRun, ARunThatNeverImprovesKeepsItsStartAsTheBestDocument)
{
    // A warm start that is already as good as training gets: best.json must be there from the start,
    // also when the session pauses before the run ends.
    const Split train = saturatorSplit (7, 2, 8 * 1088);
    const Split valid = saturatorSplit (8, 1, 4000);
    TemporaryDirectory dir ("no-gain");
    TrainingConfig c = smallConfig();
    c.outputDirectory = dir.path.string();
    c.learningRate = 0.0; // no update changes anything
    c.minLearningRate = 0.0;
    c.maxEpochs = 3;
    c.timeLimitSeconds = 1e-9; // pause after every epoch
    const Parameters start = initialParameters (6);
    const auto stored = [&] { return readModelDocument (readTextFile ((dir.path / "best.json").string())); };
    {
        Trainer paused (c, train, valid, start);
        // False means paused: one of the three epochs is done. The inner scope ends this trainer
        // before the next one opens the folder.
        EXPECT_FALSE (paused.run());
        ASSERT_TRUE (std::filesystem::exists (dir.path / "best.json"));
        EXPECT_EQ (stored(), start);
    }
    Trainer last (c, train, valid, start);
    while (!last.run())
    {
    }
    // The start, apart from the output bias that removing the idle offset at the end may move.
    EXPECT_EQ (stored(), last.best());
    for (int i = 0; i < param::blin; ++i)
        ASSERT_EQ (stored()[size_t (i)], start[size_t (i)]) << "parameter " << i;
}

TEST (TrainingRun, TheSavedEpochsAreTheModelsTheRecordedValidationLossesBelongTo)
{
    // A later choice among the epochs (on other material) relies on each stored document being the
    // model after that epoch, not the best one so far.
    const Split train = saturatorSplit (9, 2, 8 * 1088);
    const Split valid = saturatorSplit (10, 1, 4000);
    TemporaryDirectory dir ("epochs");
    TrainingConfig c = smallConfig();
    c.outputDirectory = dir.path.string();
    c.saveEpochs = true;
    c.maxEpochs = 4;
    Trainer trainer (c, train, valid, initialParameters (7));
    ASSERT_TRUE (trainer.run());
    const auto& history = trainer.history();
    ASSERT_EQ (history.size(), 5u);
    WorkerPool pool (1);
    std::vector<Parameters> stored;
    for (int e = 1; e <= 4; ++e)
    {
        char name[32];
        // Three digits with leading zeros, as in epoch001.json. The numbers start at 1 and match
        // the history index, because history[0] is the starting point and has no training behind
        // it.
        std::snprintf (name, sizeof name, "epoch%03d.json", e);
        const auto path = dir.path / "epochs" / name;
        ASSERT_TRUE (std::filesystem::exists (path)) << name;
        stored.push_back (readModelDocument (readTextFile (path.string())));
        EXPECT_DOUBLE_EQ (
            evaluate (stored.back(), valid, c.validationPiece, c.warmup, c.preEmphasis, pool).loss,
            history[size_t (e)].valid.loss)
            << name;
    }
    EXPECT_FALSE (std::filesystem::exists (dir.path / "epochs" / "epoch005.json"));
    EXPECT_EQ (stored.back(), trainer.current());
    // Guards against a run in which the model never moved, where storing the wrong epoch would go
    // unnoticed.
    EXPECT_NE (stored.front(), stored.back());
}

// varlomo-train: trains, runs and measures the tape models.
//
//   varlomo-train train --slot N [--material DIR] [--out DIR] [--init DOC] [options]
//   varlomo-train process --model DOC [--threads N] IN.wav OUT.wav [IN.wav OUT.wav ...]
//   varlomo-train evaluate --model DOC --slot N [--material DIR] [--split test]
//   varlomo-train speed [--threads N] [--chunks C] [--window T] [--windows K]
//
// Run without arguments for the list of options.

#include "Adam.h"
#include "Material.h"
#include "ModelDocument.h"
#include "Trainer.h"
#include "WavFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vtrain;

namespace
{
// The defaults in parentheses are plain text. The values in force come from TrainingConfig and
// from the fallbacks passed to get and number below, so a changed default has to be changed here
// as well.
const char* kUsage =
    "usage:\n"
    "  varlomo-train train --slot N [--material DIR] [--out DIR] [--init DOC] [options]\n"
    "      trains slot N on DIR/{train,valid}/{input,slotNN}/*.wav (default DIR: cache/material);\n"
    "      writes DIR_OUT/best.json, checkpoint.bin, training.csv, status.json (default DIR_OUT:\n"
    "      cache/training/slotNN) and resumes from checkpoint.bin when it is there.\n"
    "      options: --threads N (1)  --seed S (1)  --chunks C (2; batch = 16 C segments)\n"
    "               --segment L (49152)  --warmup W (4096)  --window T (4096)  --lr X (0.005)\n"
    "               --lr-decay F (0.5)  --lr-patience P (4)  --min-lr X (2e-5)  --patience P (12)\n"
    "               --epochs E (200)  --clip G (10)  --pre-emphasis A (0.85)\n"
    "               --forget-bias B (8; the forget-gate bias of unit k starts B k / 39 higher)\n"
    "               --dense-scale K (1; the output weights start K times PyTorch's)\n"
    "               --loss pooled|segment|mixed (pooled; segment: each segment's error over its own\n"
    "                 power; mixed: the sum of both)\n"
    "               --level-floor P (1e-7; the least mean-square power a segment counts with)\n"
    "               --time-limit SECONDS (0: none; stops resumably after the epoch that passes it)\n"
    "               --start-model-epoch K (0: none; writes start.json, the best model after K epochs)\n"
    "               --save-epochs 1 (0; writes epochs/epochNNN.json, the model after each epoch)\n"
    "  varlomo-train process --model DOC [--threads N] [--state-delay M] IN.wav OUT.wav [...]\n"
    "      runs the model over each input from a cleared state; float WAV out at the input's rate;\n"
    "      --state-delay M (1) feeds the state back from M steps ago (M times the training rate)\n"
    "  varlomo-train evaluate --model DOC --slot N [--material DIR] [--split test] [--threads N] [--loss K]\n"
    "      prints the loss terms of the model on a split as JSON\n"
    "  varlomo-train speed [--threads N] [--chunks C] [--window T] [--windows K]\n"
    "      trains on synthetic audio and prints back-propagated samples per second\n";

// The command line after the command name: options keyed by name without the leading dashes, and
// the remaining words in the order given, which process relies on to pair inputs with outputs.
struct Args
{
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;

    std::string get (const std::string& k, const std::string& fallback) const
    {
        const auto it = options.find (k);
        return it == options.end() ? fallback : it->second;
    }
    // std::stod throws when the text does not start with a number or is out of range. Both
    // exceptions derive from std::exception, so main reports them and exits with 1. Integer
    // options take this route too and are cut to int by the caller, so 2.9 becomes 2.
    double number (const std::string& k, double fallback) const
    {
        const auto it = options.find (k);
        return it == options.end() ? fallback : std::stod (it->second);
    }
    bool has (const std::string& k) const { return options.count (k) > 0; }
};

// Starts at index 2 because argv[1] is the command. An option takes the next word as its value
// whatever it looks like, which is why switches are written with a value, as in --save-epochs 1.
// When an option is repeated, the last value wins.
Args parse (int argc, char** argv)
{
    Args a;
    for (int i = 2; i < argc; ++i)
    {
        const std::string s = argv[i];
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test; dashes inside a file name do not count.
        if (s.rfind ("--", 0) == 0)
        {
            if (i + 1 >= argc)
                throw std::runtime_error ("missing value for " + s);
            a.options[s.substr (2)] = argv[++i];
        }
        else
            a.positional.push_back (s);
    }
    return a;
}

// Formats a duration as hours, minutes and seconds, rounded to the nearest second: 3725.6 becomes
// 3726 and prints as 1:02:06. Hours are not wrapped into days.
std::string clock (double seconds)
{
    const long s = long (seconds + 0.5);
    char b[32];
    std::snprintf (b, sizeof b, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    return b;
}

// Compares with lossName rather than with its own strings, so the spelling of each kind stays in
// one place. A new kind must be added to this list before the command line accepts it.
LossKind lossKind (const std::string& name)
{
    for (const auto kind : {LossKind::pooled, LossKind::perSegment, LossKind::mixed})
        if (name == lossName (kind))
            return kind;
    throw std::runtime_error ("--loss is pooled, segment or mixed");
}

// Pads the slot to two digits, so slot 3 gives cache/training/slot03, relative to the working
// directory.
std::string slotDir (int slot)
{
    char b[64];
    std::snprintf (b, sizeof b, "cache/training/slot%02d", slot);
    return b;
}

int train (const Args& a)
{
    // The fallback of 0 lies outside the accepted range, which makes --slot mandatory for
    // training.
    const int slot = int (a.number ("slot", 0));
    if (slot < 1 || slot > 16)
        throw std::runtime_error ("--slot must be 1 to 16");
    TrainingConfig c;
    // Most fallbacks are the values c already holds from its own initialisation, so an option that
    // is not given leaves the TrainingConfig default in place.
    c.outputDirectory = a.get ("out", slotDir (slot));
    c.threads = int (a.number ("threads", c.threads));
    // The seed passes through a double, which holds whole numbers exactly up to 2^53.
    c.seed = (unsigned long long) a.number ("seed", double (c.seed));
    c.chunksPerBatch = int (a.number ("chunks", c.chunksPerBatch));
    c.segmentLength = int (a.number ("segment", c.segmentLength));
    c.warmup = int (a.number ("warmup", c.warmup));
    c.window = int (a.number ("window", c.window));
    c.learningRate = a.number ("lr", c.learningRate);
    c.learningRateDecay = a.number ("lr-decay", c.learningRateDecay);
    c.learningRatePatience = int (a.number ("lr-patience", c.learningRatePatience));
    c.minLearningRate = a.number ("min-lr", c.minLearningRate);
    c.stopPatience = int (a.number ("patience", c.stopPatience));
    c.maxEpochs = int (a.number ("epochs", c.maxEpochs));
    c.gradientClip = a.number ("clip", c.gradientClip);
    c.preEmphasis = float (a.number ("pre-emphasis", c.preEmphasis));
    c.timeLimitSeconds = a.number ("time-limit", 0.0);
    c.startModelEpoch = int (a.number ("start-model-epoch", 0));
    c.saveEpochs = a.number ("save-epochs", 0.0) != 0.0;
    c.loss = lossKind (a.get ("loss", "pooled"));
    c.levelFloor = a.number ("level-floor", c.levelFloor);

    const std::string material = a.get ("material", "cache/material");
    const Split trainSplit = loadSplit (material, "train", slot);
    const Split validSplit = loadSplit (material, "valid", slot);
    // A given document replaces the random start, so --forget-bias and --dense-scale are read only
    // without --init.
    const Parameters initial = a.has ("init") ? readModelDocument (readTextFile (a.get ("init", "")))
                                              : initialParameters (c.seed,
                                                                   float (a.number ("forget-bias", 8.0)),
                                                                   float (a.number ("dense-scale", 1.0)));

    // Constructed before the summary is printed because the summary asks the trainer whether it
    // resumed.
    Trainer trainer (c, trainSplit, validSplit, initial);
    std::printf (
        "slot %02d: %.1f s of training and %.1f s of validation audio at %.0f Hz, batch %d x %d samples%s\n",
        slot,
        double (trainSplit.samples()) / trainSplit.sampleRate,
        double (validSplit.samples()) / validSplit.sampleRate,
        trainSplit.sampleRate,
        c.chunksPerBatch * kLanes,
        c.window,
        trainer.resumed() ? ", resumed" : "");
    // Standard output is usually block-buffered when it goes to a file or pipe; flushing here and
    // after each progress line lets a log be followed while training runs.
    std::fflush (stdout);
    // The trainer calls back with the latest epoch's record and itself. The lambda only reads from
    // both and prints; the return value of run tells a finished training from a paused one.
    const bool finished = trainer.run (
        [&] (const EpochRecord& r, const Trainer& t)
        {
            // Averages the time per epoch over the history to estimate what remains: a mean of 30
            // s with 10 epochs left prints 0:05:00. This is an upper estimate, as the patience or
            // the time limit can end the run before maxEpochs.
            double mean = 0.0;
            int n = 0;
            // Records numbered 0 do not count towards the mean, so n can be zero; the line after
            // the loop guards that division.
            for (const auto& h : t.history())
                if (h.epoch > 0)
                    mean += h.seconds, ++n;
            mean = n > 0 ? mean / n : 0.0;
            const int left = c.maxEpochs - r.epoch;
            std::printf ("slot %02d epoch %3d/%d  train %.5f  valid %.5f (ESR %.3f %%, per piece %.3f %%, DC "
                         "%.2e)  best %.5f  lr %.1e  "
                         "%.3f M samples/s  %s elapsed, at most %s left\n",
                         slot,
                         r.epoch,
                         c.maxEpochs,
                         r.trainLoss,
                         r.valid.loss,
                         100.0 * r.valid.esr,
                         100.0 * r.valid.esrPerPiece,
                         r.valid.dc,
                         t.bestMetrics().loss,
                         r.learningRate,
                         r.samplesPerSecond * 1e-6,
                         clock (t.elapsedSeconds()).c_str(),
                         clock (t.finished() ? 0.0 : mean * left).c_str());
            std::fflush (stdout);
        });
    // A paused run also returns 0, so only this text, not the exit code, tells a script that
    // training can be continued.
    std::printf ("slot %02d %s: best valid loss %.5f, ESR %.3f %%, in %s\n",
                 slot,
                 finished ? "finished" : "paused",
                 trainer.bestMetrics().loss,
                 100.0 * trainer.bestMetrics().esr,
                 clock (trainer.elapsedSeconds()).c_str());
    return 0;
}

// Reads every input before it computes or writes anything, so an unreadable input stops the
// command before the first output file is touched. The price is that all signals are in memory at
// once.
int process (const Args& a)
{
    const Parameters p = readModelDocument (readTextFile (a.get ("model", "")));
    // File names come in pairs, so an odd count means that one is missing.
    if (a.positional.empty() || a.positional.size() % 2 != 0)
        throw std::runtime_error ("process needs pairs of IN.wav OUT.wav");
    std::vector<std::vector<float>> inputs;
    std::vector<double> rates;
    // Even positions are inputs and the following odd ones their outputs. The rates are kept aside
    // because processSignals receives only samples, and each output is written at its own input's
    // rate.
    for (size_t i = 0; i < a.positional.size(); i += 2)
    {
        auto audio = readWav (a.positional[i]);
        inputs.push_back (std::move (audio.samples));
        rates.push_back (audio.sampleRate);
    }
    WorkerPool pool (int (a.number ("threads", 1)));
    const auto outputs = processSignals (p, inputs, pool, int (a.number ("state-delay", 1)));
    // Output i belongs to pair i, whose output name sits at 2 i + 1: the third pair (i = 2) writes
    // to position 5.
    for (size_t i = 0; i < outputs.size(); ++i)
        writeWav (a.positional[2 * i + 1], outputs[i], rates[i]);
    return 0;
}

int evaluateCommand (const Args& a)
{
    const Parameters p = readModelDocument (readTextFile (a.get ("model", "")));
    const Split s =
        loadSplit (a.get ("material", "cache/material"), a.get ("split", "test"), int (a.number ("slot", 0)));
    WorkerPool pool (int (a.number ("threads", 1)));
    // The fallbacks for warm-up, pre-emphasis, loss and level floor equal the training defaults
    // given in the usage text, so the numbers are comparable with a default training run. A model
    // trained with other settings needs the same options here.
    const Metrics m = evaluate (p,
                                s,
                                int (a.number ("piece", 24000)),
                                int (a.number ("warmup", 4096)),
                                float (a.number ("pre-emphasis", 0.85)),
                                pool,
                                lossKind (a.get ("loss", "pooled")),
                                a.number ("level-floor", 1e-7));
    // Prints one JSON object and nothing else on standard output, while errors go to standard
    // error, so a script can parse the output directly. The ratios are plain fractions here, not
    // the percentages that train prints.
    std::printf (
        "{\"loss\": %.9g, \"esr_pre\": %.9g, \"esr\": %.9g, \"dc\": %.9g, \"esr_pre_per_piece\": %.9g, "
        "\"esr_per_piece\": %.9g, \"dc_per_piece\": %.9g, \"samples\": %lld}\n",
        m.loss,
        m.esrPreEmphasis,
        m.esr,
        m.dc,
        m.esrPrePerPiece,
        m.esrPerPiece,
        m.dcPerPiece,
        m.samples);
    return 0;
}

/** Same network, batch and window as tools/trainer/torch_speed.py, on the same kind of signal. */
int speed (const Args& a)
{
    const int threads = int (a.number ("threads", 1));
    const int chunks = int (a.number ("chunks", 1));
    const int window = int (a.number ("window", 4096));
    const int windows = int (a.number ("windows", 20));
    // A fixed seed gives the same signal on each run, so timings differ by machine and options and
    // not by data.
    std::mt19937_64 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.3f);
    // Room for one window more than is timed. With the defaults and 16 lanes that is 4096 x 21 x
    // 16 = 1376256 floats in each of x and y per chunk.
    const size_t n = size_t (window) * size_t (windows + 1) * kLanes;
    std::vector<AlignedBuffer> x, y;
    for (int c = 0; c < chunks; ++c)
    {
        x.emplace_back (n);
        y.emplace_back (n);
        for (size_t i = 0; i < n; ++i)
        {
            x.back()[i] = noise (rng);
            // The target is a plain saturation curve of the input, so the loss has something to
            // learn and the printed last value shows that training works.
            y.back()[i] = std::tanh (1.5f * x.back()[i]);
        }
    }
    BatchRunner runner (threads, chunks, window);
    Parameters p = initialParameters (1);
    Adam adam;
    adam.reset (p.size());
    runner.setParameters (p);
    std::vector<double> g;
    std::vector<const float*> xp (static_cast<size_t> (chunks)), yp (static_cast<size_t> (chunks));
    std::chrono::steady_clock::time_point start;
    double loss = 0.0;
    // Does complete training steps: gradient, Adam update, and the new weights handed back to the
    // runner before the next window. Window 0 runs the same work but is not timed, so the clock
    // starts at w = 1.
    for (int w = 0; w <= windows; ++w)
    {
        if (w == 1)
            start = std::chrono::steady_clock::now(); // the first window warms caches and pages
        for (int c = 0; c < chunks; ++c)
        {
            // Each window starts where the previous one ended. A time step holds kLanes values,
            // hence the factor on the offset.
            xp[size_t (c)] = x[size_t (c)].data() + size_t (w) * window * kLanes;
            yp[size_t (c)] = y[size_t (c)].data() + size_t (w) * window * kLanes;
        }
        loss = runner.windowGradient (xp, yp, window, 0.85f, g);
        adam.step (p, g, 1e-3);
        runner.setParameters (p);
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    // Counts the timed windows only, to match the clock: 20 x 4096 x 1 x 16 = 1310720 samples with
    // the defaults.
    const double samples = double (windows) * window * chunks * kLanes;
    std::printf (
        "trainer: batch %d, window %d, %d thread(s): %.0f samples/s (%.0f per thread), last loss %.4f\n",
        chunks * kLanes,
        window,
        threads,
        samples / seconds,
        samples / seconds / threads,
        loss);
    return 0;
}
} // namespace

// Exit codes: 0 when the command completes, 1 when it throws, 2 when the command is absent or
// unknown.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fputs (kUsage, stderr);
        return 2;
    }
    try
    {
        const std::string command = argv[1];
        // Inside the try block so that an option without a value is reported like any other error.
        // It runs before the command name is checked.
        const Args a = parse (argc, argv);
        if (command == "train")
            return train (a);
        if (command == "process")
            return process (a);
        if (command == "evaluate")
            return evaluateCommand (a);
        if (command == "speed")
            return speed (a);
        std::fputs (kUsage, stderr);
        return 2;
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "varlomo-train: %s\n", e.what());
        return 1;
    }
}

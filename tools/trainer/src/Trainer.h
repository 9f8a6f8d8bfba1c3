#pragma once

#include "BatchedLstm.h"
#include "Loss.h"
#include "Material.h"
#include "Parameters.h"
#include "WorkerPool.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vtrain
{
/** Runs whole batches of chunks (kLanes sequences each) on a worker pool: warm-up, and windows of
    truncated back-propagation whose gradients are summed over the chunks in chunk order, so the
    result does not depend on the number of threads. */
class BatchRunner
{
public:
    BatchRunner (int threads, int chunks, int maxWindow);

    int chunks() const noexcept { return int (states.size()); }
    void setParameters (const Parameters& p);
    void resetStates();

    /** x[c] points to chunk c's samples ([t][lane]). Advances the state over n samples. */
    void warmup (const std::vector<const float*>& x, int n);

    /** One window of n samples: the batch loss, with `gradient` (param::count) set to its gradient.
        The perSegment and mixed losses need `segments` (the powers of every sequence's whole
        segment), each counted as at least `floor`. */
    double windowGradient (const std::vector<const float*>& x,
                           const std::vector<const float*>& y,
                           int n,
                           float preEmphasis,
                           std::vector<double>& gradient,
                           LossKind kind = LossKind::pooled,
                           const SegmentPowers* segments = nullptr,
                           double floor = 0.0);

    WorkerPool& workerPool() { return pool; }

private:
    WorkerPool pool;
    std::vector<std::unique_ptr<BatchedLstm>> workers; // one per thread
    std::vector<ChunkState> states;
    KernelWeights weights;
    std::vector<AlignedBuffer> outputs, outputGradients;
    std::vector<std::vector<double>> chunkGradients;
    std::vector<LossParts> chunkParts;
};

struct Metrics
{
    double loss = 0.0; // pooled: esrPreEmphasis + dc; perSegment: esrPrePerPiece + dcPerPiece; mixed: both
    double esrPreEmphasis = 0.0;
    double esr = 0.0; // without pre-emphasis
    double dc = 0.0;
    // Means over the pieces of each piece's own ratios (its power counted as at least the floor).
    double esrPrePerPiece = 0.0;
    double esrPerPiece = 0.0;
    double dcPerPiece = 0.0;
    long long samples = 0;
};

/** The loss terms over a whole split. Each clip is cut into pieces of pieceLength counted samples
    that run in parallel lanes; every piece first runs over the `warmup` samples before it (from the
    clip's own audio; the first piece starts from silence and its first `warmup` samples are not
    counted). `kind` picks which terms make Metrics::loss; `floor` is the least mean-square power a
    piece counts with in the per-piece ratios. */
Metrics evaluate (const Parameters& p,
                  const Split& split,
                  int pieceLength,
                  int warmup,
                  float preEmphasis,
                  WorkerPool& pool,
                  LossKind kind = LossKind::pooled,
                  double floor = 1e-7);

/** Runs the model over whole signals from a cleared state, one lane per signal. With a state delay
    of M steps (the model run at M times the rate it was trained at) every step takes the recurrent
    state of the step M samples before: the M interleaved phases of a signal are M independent runs. */
std::vector<std::vector<float>> processSignals (const Parameters& p,
                                                const std::vector<std::vector<float>>& inputs,
                                                WorkerPool& pool,
                                                int stateDelay = 1);

/** The model with its output bias moved so that, once settled on silence, it outputs silence: a
    trained network usually keeps a small constant offset at rest, which the machines (with their
    low cut) do not have. Only the output bias changes, so nothing else about the model does. */
Parameters withoutIdleOffset (const Parameters& p);

struct TrainingConfig
{
    std::string outputDirectory; // checkpoint, best document and log; empty: keep nothing on disk
    unsigned long long seed = 1;
    int threads = 1;
    int chunksPerBatch = 2;    // batch = chunksPerBatch * kLanes segments
    int segmentLength = 49152; // samples per segment, warm-up included
    int warmup = 4096;         // samples per segment run before the first window, not counted
    int window = 4096;         // samples per truncated back-propagation window (one update each)
    float preEmphasis = 0.85f;
    LossKind loss = LossKind::pooled;
    double levelFloor = 1e-7; // perSegment: the least mean-square power a segment counts with
    double learningRate = 5e-3;
    double learningRateDecay = 0.5; // factor applied after learningRatePatience epochs without gain
    int learningRatePatience = 4;
    double minLearningRate = 2e-5;
    int stopPatience = 12; // epochs without gain before training stops
    int maxEpochs = 200;
    double gradientClip = 10.0;    // largest gradient norm used for an update; 0: no limit
    int validationPiece = 24000;   // counted samples per validation piece
    double timeLimitSeconds = 0.0; // stop (resumably) after the epoch that passes this; 0: none
    int startModelEpoch = 0; // write start.json, the best model so far, after this epoch (or at the end)
    bool saveEpochs = false; // write epochs/epochNNN.json, the model after each epoch, for a later choice
};

struct EpochRecord
{
    int epoch = 0;
    double trainLoss = 0.0;
    Metrics valid;
    double learningRate = 0.0;
    double seconds = 0.0;          // wall time of the epoch, validation included
    double samplesPerSecond = 0.0; // back-propagated samples per second of the epoch's training
};

/** Trains one model with Adam, keeping the parameters that did best on the validation split.
    When training ends, the best model's idle offset is removed if that does not make it worse on
    the validation split.

    With an output directory it writes, after every epoch, `checkpoint.bin` (everything needed to go
    on), `best.json` (the best model so far, in stored form) and `training.csv`; a new Trainer with the
    same directory and settings picks up after the last finished epoch and ends with the same model as
    an uninterrupted run. */
class Trainer
{
public:
    Trainer (TrainingConfig config, const Split& train, const Split& valid, const Parameters& initial);

    /** Trains until early stopping, the epoch limit or the time limit. Returns true when training
        has finished (not merely paused by the time limit). */
    bool run (const std::function<void (const EpochRecord&, const Trainer&)>& progress = {});

    bool finished() const noexcept { return done; }
    bool resumed() const noexcept { return wasResumed; }
    const Parameters& best() const noexcept { return bestParameters; }
    const Parameters& current() const noexcept { return parameters; }
    const Metrics& bestMetrics() const noexcept { return bestValid; }
    const std::vector<EpochRecord>& history() const noexcept { return records; }
    double elapsedSeconds() const noexcept { return elapsed; }
    const TrainingConfig& settings() const noexcept { return config; }

private:
    void trainEpoch (EpochRecord& record);
    /** The metrics of p on the validation split, with the run's validation settings. */
    Metrics validate (const Parameters& p);
    std::string fingerprint() const;
    void saveCheckpoint() const;
    bool loadCheckpoint();
    void writeLog() const;

    TrainingConfig config;
    const Split& train;
    const Split& valid;
    BatchRunner runner;
    Parameters parameters, bestParameters;
    struct Optimiser;
    std::shared_ptr<Optimiser> optimiser;
    Metrics bestValid;
    double bestLoss = 1e300;
    double learningRate;
    int epoch = 0;
    int badEpochs = 0, sinceBest = 0;
    double elapsed = 0.0;
    bool done = false;
    bool wasResumed = false;
    std::vector<EpochRecord> records;
    std::vector<AlignedBuffer> batchInput, batchTarget;
};
} // namespace vtrain

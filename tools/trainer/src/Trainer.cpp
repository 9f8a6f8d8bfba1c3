/*
 * Trains the network window by window and keeps the best model found. Trainer::run alternates
 * trainEpoch, which feeds shuffled segments to BatchRunner and Adam, with validate, which scores
 * the parameters through evaluate; that score steers the learning rate, the best model and the end
 * of the run. Work is split into chunks of kLanes sequences: a worker writes its results only to
 * its chunk's buffers, and the calling thread adds them in chunk order. With an output directory,
 * each epoch ends in a checkpoint from which the constructor resumes.
 */
#include "Trainer.h"

#include "Adam.h"
#include "ModelDocument.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vtrain
{
//==============================================================================
BatchRunner::BatchRunner (int threads, int chunks, int maxWindow)
    : pool (threads)
    , states (size_t (chunks))
{
    // backward works on what the forward call before it left in the same BatchedLstm, so no two
    // threads may share one. Outputs and gradients belong to a chunk instead, because a worker
    // goes on to other chunks.
    for (int t = 0; t < pool.size(); ++t)
        workers.push_back (std::make_unique<BatchedLstm> (maxWindow));
    for (int c = 0; c < chunks; ++c)
    {
        outputs.emplace_back (size_t (maxWindow) * kLanes);
        outputGradients.emplace_back (size_t (maxWindow) * kLanes);
        chunkGradients.emplace_back (size_t (param::count), 0.0);
    }
    chunkParts.resize (size_t (chunks));
}

void BatchRunner::setParameters (const Parameters& p)
{
    // warmup and windowGradient compute with weights, so trainEpoch calls this again after each
    // optimiser step, before the next window.
    weights.set (p.data());
}

void BatchRunner::resetStates()
{
    for (auto& s : states)
        s.reset();
}

void BatchRunner::warmup (const std::vector<const float*>& x, int n)
{
    pool.forEach (chunks(),
                  [&] (int c, int)
                  { BatchedLstm::run (weights, states[size_t (c)], x[size_t (c)], nullptr, n); });
}

// Works out the scale from the targets of all chunks, lets the workers run forward, loss and
// backward for each chunk, and adds up the chunk results. The states go on from where warmup or
// the previous window left them, so consecutive calls must be given consecutive windows.
double BatchRunner::windowGradient (const std::vector<const float*>& x,
                                    const std::vector<const float*>& y,
                                    int n,
                                    float preEmphasis,
                                    std::vector<double>& gradient,
                                    LossKind kind,
                                    const SegmentPowers* segments,
                                    double floor)
{
    if (n > workers.front()->maxWindow())
        throw std::runtime_error ("window longer than the workers were made for");
    LossScale scale;
    if (kind == LossKind::pooled || kind == LossKind::mixed)
    {
        LossScaleBuilder builder;
        for (int c = 0; c < chunks(); ++c)
            builder.add (y[size_t (c)], n, preEmphasis);
        scale = builder.finish (preEmphasis);
    }
    if (kind != LossKind::pooled)
    {
        if (segments == nullptr || segments->plain.size() != size_t (chunks()) * kLanes)
            throw std::runtime_error ("segment powers do not match the batch");
        // For the mixed loss, scale is both argument and result; segmentScale builds a new object
        // from the pooled values before the assignment replaces them.
        scale = segmentScale (*segments, n, preEmphasis, floor, kind == LossKind::mixed ? &scale : nullptr);
    }

    pool.forEach (chunks(),
                  [&] (int c, int worker)
                  {
                      auto& lstm = *workers[size_t (worker)];
                      float* yhat = outputs[size_t (c)].data();
                      float* dy = outputGradients[size_t (c)].data();
                      lstm.forward (weights, states[size_t (c)], x[size_t (c)], yhat, n);
                      chunkParts[size_t (c)] = chunkLoss (yhat, y[size_t (c)], n, scale, dy, c);
                      auto& g = chunkGradients[size_t (c)];
                      std::fill (g.begin(), g.end(), 0.0);
                      lstm.backward (weights, dy, g.data());
                  });

    gradient.assign (size_t (param::count), 0.0);
    LossParts total;
    for (int c = 0; c < chunks(); ++c)
    {
        total += chunkParts[size_t (c)];
        for (int i = 0; i < param::count; ++i)
            gradient[size_t (i)] += chunkGradients[size_t (c)][size_t (i)];
    }
    return total.loss();
}

//==============================================================================
namespace
{
    // A stretch of one clip to be scored: the network runs from begin to end, but only samples
    // from countBegin on enter the sums, with 0 <= begin <= countBegin < end.
    struct Piece
    {
        const ClipPair* clip;
        long long begin, countBegin, end;
    };

    // The energies and errors serve the pooled ratios, where loud pieces dominate; the three ratio
    // sums give every piece the same say.
    struct PieceSums
    {
        double preEnergy = 0, preError = 0, energy = 0, error = 0, dc = 0;
        double preRatios = 0, ratios = 0, dcRatios = 0; // sums over pieces of the pieces' own ratios
        long long samples = 0, pieces = 0;

        void add (const PieceSums& o)
        {
            preRatios += o.preRatios;
            ratios += o.ratios;
            dcRatios += o.dcRatios;
            preEnergy += o.preEnergy;
            preError += o.preError;
            energy += o.energy;
            error += o.error;
            dc += o.dc;
            samples += o.samples;
            pieces += o.pieces;
        }
    };
} // namespace

// Cuts each clip into pieces that can run side by side, each with its own run-up of up to `warmup`
// samples, and puts kLanes pieces into a chunk. Pooled and per-piece figures are computed whatever
// `kind` is; it only chooses what goes into m.loss.
Metrics evaluate (const Parameters& p,
                  const Split& split,
                  int pieceLength,
                  int warmup,
                  float a,
                  WorkerPool& pool,
                  LossKind kind,
                  double floor)
{
    std::vector<Piece> pieces;
    for (const auto& clip : split.clips)
    {
        const long long len = (long long) clip.input.size();
        for (long long start = 0; start < len; start += pieceLength)
        {
            // With pieceLength 4000 and warmup 1000, a clip of 9000 samples gives the counted
            // ranges 1000-4000, 4000-8000 and 8000-9000, run from 0, 3000 and 7000. The first 1000
            // samples only warm up the network. Dropping empty ranges keeps the later division by
            // the counted length valid.
            const long long countBegin = std::max<long long> (start, warmup);
            const long long end = std::min<long long> (start + pieceLength, len);
            if (countBegin < end)
                pieces.push_back ({&clip, std::max<long long> (0, start - warmup), countBegin, end});
        }
    }
    KernelWeights w;
    w.set (p.data());
    const int chunks = int ((pieces.size() + kLanes - 1) / kLanes);
    std::vector<PieceSums> sums (static_cast<size_t> (chunks));
    pool.forEach (chunks,
                  [&] (int c, int)
                  {
                      // The lanes run in step for as long as the longest piece needs; what a
                      // shorter lane gives after its own end is not read.
                      long long longest = 0;
                      const size_t first = size_t (c) * kLanes;
                      const size_t count = std::min<size_t> (kLanes, pieces.size() - first);
                      for (size_t i = 0; i < count; ++i)
                          longest = std::max (longest, pieces[first + i].end - pieces[first + i].begin);
                      AlignedBuffer x (size_t (longest) * kLanes), yhat (size_t (longest) * kLanes);
                      for (size_t i = 0; i < count; ++i)
                      {
                          const auto& pc = pieces[first + i];
                          for (long long t = pc.begin; t < pc.end; ++t)
                              x[size_t (t - pc.begin) * kLanes + i] = pc.clip->input[size_t (t)];
                      }
                      ChunkState state;
                      BatchedLstm::run (w, state, x.data(), yhat.data(), int (longest));
                      PieceSums s;
                      for (size_t i = 0; i < count; ++i)
                      {
                          const auto& pc = pieces[first + i];
                          const auto& target = pc.clip->target;
                          double errorSum = 0.0;
                          double energy = 0, error = 0, preEnergy = 0, preError = 0;
                          long long preCount = 0;
                          for (long long t = pc.countBegin; t < pc.end; ++t)
                          {
                              const double y = target[size_t (t)];
                              const double e = double (yhat[size_t (t - pc.begin) * kLanes + i]) - y;
                              energy += y * y;
                              error += e * e;
                              errorSum += e;
                              // The predecessor may lie in the warm-up part, so a range with a
                              // run-up has a pre-emphasised value for its first sample too. Only a
                              // range that starts at begin loses one, hence the separate preCount.
                              if (t > pc.begin)
                              {
                                  const double yPrev = target[size_t (t - 1)];
                                  const double ePrev =
                                      double (yhat[size_t (t - 1 - pc.begin) * kLanes + i]) - yPrev;
                                  const double py = y - a * yPrev, pe = e - a * ePrev;
                                  preEnergy += py * py;
                                  preError += pe * pe;
                                  ++preCount;
                              }
                          }
                          const double counted = double (pc.end - pc.countBegin);
                          const double mean = errorSum / counted;
                          s.energy += energy;
                          s.error += error;
                          s.preEnergy += preEnergy;
                          s.preError += preError;
                          s.dc += mean * mean;
                          // Above the floor the count cancels and the ratio is plain error over
                          // energy. Below it the floor takes over: 100 samples with energy 0.001
                          // have a power of 0.00001, and a floor of 0.0001 makes the divisor 0.01
                          // instead of 0.001. The lower limit on preCount covers a piece of a
                          // single sample.
                          s.preRatios +=
                              preError / (std::max (preEnergy / double (std::max (preCount, 1LL)), floor) *
                                          double (std::max (preCount, 1LL)));
                          s.ratios += error / (std::max (energy / counted, floor) * counted);
                          s.dcRatios += mean * mean / std::max (energy / counted, floor);
                          s.samples += pc.end - pc.countBegin;
                          ++s.pieces;
                      }
                      sums[size_t (c)] = s;
                  });
    PieceSums total;
    for (const auto& s : sums)
        total.add (s);
    Metrics m;
    m.samples = total.samples;
    // Without a counted sample, for example when no clip is longer than the warm-up, m keeps its
    // default values.
    if (total.samples > 0)
    {
        m.esrPreEmphasis = total.preError / (total.preEnergy + 1e-12);
        m.esr = total.error / (total.energy + 1e-12);
        m.dc = (total.dc / double (total.pieces)) / (total.energy / double (total.samples) + 1e-12);
        m.esrPrePerPiece = total.preRatios / double (total.pieces);
        m.esrPerPiece = total.ratios / double (total.pieces);
        m.dcPerPiece = total.dcRatios / double (total.pieces);
        const double pooled = m.esrPreEmphasis + m.dc, perPiece = m.esrPrePerPiece + m.dcPerPiece;
        // Combined like the training loss of the same kind, so the choice of the best model
        // follows what the optimiser minimises.
        m.loss = kind == LossKind::pooled       ? pooled
                 : kind == LossKind::perSegment ? perPiece
                                                : pooled + perPiece;
    }
    return m;
}

// Runs whole signals through the network, kLanes at a time, and returns outputs of the same
// lengths. A stateDelay of M above 1 splits a signal into M independent ones; these go through a
// second call with a delay of 1 and are then woven together again.
std::vector<std::vector<float>> processSignals (const Parameters& p,
                                                const std::vector<std::vector<float>>& inputs,
                                                WorkerPool& pool,
                                                int stateDelay)
{
    if (stateDelay < 1)
        throw std::runtime_error ("the state delay is at least one step");
    if (stateDelay > 1)
    {
        // Phase k of signal i is samples k, k + M, k + 2M, ...: each phase runs as a signal of its own.
        const size_t m = size_t (stateDelay);
        // With M = 2, a signal of five samples becomes the phases 0, 2, 4 and 1, 3. Empty phases
        // of very short signals are kept, because phase k of signal i is looked up at i * m + k.
        std::vector<std::vector<float>> phases;
        for (const auto& x : inputs)
            for (size_t k = 0; k < m; ++k)
            {
                phases.emplace_back();
                for (size_t t = k; t < x.size(); t += m)
                    phases.back().push_back (x[t]);
            }
        const auto phaseOutputs = processSignals (p, phases, pool, 1);
        std::vector<std::vector<float>> outputs (inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            outputs[i].resize (inputs[i].size());
            for (size_t k = 0; k < m; ++k)
                for (size_t t = k, j = 0; t < inputs[i].size(); t += m, ++j)
                    outputs[i][t] = phaseOutputs[i * m + k][j];
        }
        return outputs;
    }

    KernelWeights w;
    w.set (p.data());
    std::vector<std::vector<float>> outputs (inputs.size());
    const int chunks = int ((inputs.size() + kLanes - 1) / kLanes);
    pool.forEach (chunks,
                  [&] (int c, int)
                  {
                      const size_t first = size_t (c) * kLanes;
                      const size_t count = std::min<size_t> (kLanes, inputs.size() - first);
                      size_t longest = 0;
                      for (size_t i = 0; i < count; ++i)
                      {
                          longest = std::max (longest, inputs[first + i].size());
                          outputs[first + i].resize (inputs[first + i].size());
                      }
                      // The state lives across the blocks, so cutting a signal into blocks of 8192
                      // steps limits the buffers without starting the network afresh.
                      constexpr size_t block = 8192;
                      AlignedBuffer x (block * kLanes), y (block * kLanes);
                      ChunkState state;
                      for (size_t start = 0; start < longest; start += block)
                      {
                          const size_t n = std::min (block, longest - start);
                          // Lanes whose signal has ended, or that have none, are not filled below,
                          // and clearing keeps the last block's samples out of them. Their outputs
                          // are not copied back.
                          x.clear();
                          for (size_t i = 0; i < count; ++i)
                              for (size_t t = start; t < std::min (start + n, inputs[first + i].size()); ++t)
                                  x[(t - start) * kLanes + i] = inputs[first + i][t];
                          BatchedLstm::run (w, state, x.data(), y.data(), int (n));
                          for (size_t i = 0; i < count; ++i)
                              for (size_t t = start; t < std::min (start + n, inputs[first + i].size()); ++t)
                                  outputs[first + i][t] = y[(t - start) * kLanes + i];
                      }
                  });
    return outputs;
}

// Removes the constant output the network settles at when its input idles. It averages the last
// 1024 of 65536 outputs of lane 0 and takes that mean off the output bias: if the output settles
// at 0.003, the bias drops by 0.003. The recurrent weights stay as they are. The caller keeps the
// result only if it validates at least as well.
Parameters withoutIdleOffset (const Parameters& p)
{
    // The slowest units forget with about 1 - sigmoid (8) per sample; 2^16 samples settle them.
    constexpr int settle = 65536, tail = 1024;
    KernelWeights w;
    w.set (p.data());
    ChunkState state;
    AlignedBuffer zeros (size_t (settle) * kLanes), y (size_t (settle) * kLanes);
    BatchedLstm::run (w, state, zeros.data(), y.data(), settle);
    double sum = 0.0;
    for (int t = settle - tail; t < settle; ++t)
        sum += y[size_t (t) * kLanes];
    Parameters q = p;
    q[param::blin] = float (double (q[param::blin]) - sum / tail);
    return q;
}

//==============================================================================
struct Trainer::Optimiser
{
    Adam adam;
};

// The runner and the learning rate are taken from the member config, as c has been moved from, so
// config has to stay declared before them in the class. The initial parameters count as the best
// ones until validation finds better.
Trainer::Trainer (TrainingConfig c,
                  const Split& trainSplit,
                  const Split& validSplit,
                  const Parameters& initial)
    : config (std::move (c))
    , train (trainSplit)
    , valid (validSplit)
    , runner (config.threads, config.chunksPerBatch, config.window)
    , parameters (initial)
    , bestParameters (initial)
    , optimiser (std::make_shared<Optimiser>())
    , learningRate (config.learningRate)
{
    if (config.segmentLength < config.warmup + config.window)
        throw std::runtime_error ("a segment must hold the warm-up and at least one window");
    optimiser->adam.reset (size_t (param::count));
    for (int ch = 0; ch < config.chunksPerBatch; ++ch)
    {
        batchInput.emplace_back (size_t (config.segmentLength) * kLanes);
        batchTarget.emplace_back (size_t (config.segmentLength) * kLanes);
    }
    // An empty outputDirectory means that nothing is written or resumed. Loading comes after the
    // Adam reset, so that the restored moments are not wiped.
    if (!config.outputDirectory.empty())
    {
        std::filesystem::create_directories (config.outputDirectory);
        wasResumed = loadCheckpoint();
    }
}

Metrics Trainer::validate (const Parameters& p)
{
    return evaluate (p,
                     valid,
                     config.validationPiece,
                     config.warmup,
                     config.preEmphasis,
                     runner.workerPool(),
                     config.loss,
                     config.levelFloor);
}

// Trains until a stop rule ends the run or the time limit pauses it, and returns whether the run
// is finished. Saving comes after validation and the update of the counters, so a checkpoint
// describes a completed epoch. After a return of false, another call goes on with the next epoch.
bool Trainer::run (const std::function<void (const EpochRecord&, const Trainer&)>& progress)
{
    if (epoch == 0 && records.empty())
    {
        // Epoch 0 is the starting point, so a warm start that is already good is kept.
        EpochRecord r;
        r.valid = validate (parameters);
        r.learningRate = learningRate;
        bestValid = r.valid;
        bestLoss = r.valid.loss;
        bestParameters = parameters;
        if (!config.outputDirectory.empty()) // so that a run no epoch improves on still leaves its best
            writeFileAtomically (config.outputDirectory + "/best.json", modelDocument (bestParameters));
        records.push_back (r);
        if (progress)
            progress (r, *this);
    }
    const double startElapsed = elapsed;
    while (!done)
    {
        const auto start = std::chrono::steady_clock::now();
        EpochRecord r;
        r.epoch = epoch + 1;
        r.learningRate = learningRate;
        trainEpoch (r);
        r.valid = validate (parameters);
        ++epoch;

        if (std::isfinite (r.valid.loss) && r.valid.loss < bestLoss)
        {
            // A lower loss replaces the best model, but only a gain of more than 0.1 percent
            // resets the counters. With a bestLoss of 0.2 the limit is 0.1998: 0.1999 is stored
            // and still counts as a bad epoch, 0.1997 sets both counters to zero. This must be
            // worked out before bestLoss is overwritten.
            const bool significant = r.valid.loss < bestLoss * (1.0 - 1e-3);
            bestLoss = r.valid.loss;
            bestValid = r.valid;
            bestParameters = parameters;
            if (!config.outputDirectory.empty())
                writeFileAtomically (config.outputDirectory + "/best.json", modelDocument (bestParameters));
            if (significant)
                badEpochs = sinceBest = 0;
            else
                ++badEpochs, ++sinceBest;
        }
        else
        {
            ++badEpochs;
            ++sinceBest;
            if (!std::isfinite (r.valid.loss))
                parameters = bestParameters; // diverged: go back to the best model
        }
        // badEpochs starts over after each cut of the rate, sinceBest does not, so several cuts
        // can happen before stopPatience ends the run.
        if (badEpochs >= config.learningRatePatience)
        {
            learningRate = std::max (learningRate * config.learningRateDecay, config.minLearningRate);
            badEpochs = 0;
        }
        if (sinceBest >= config.stopPatience || epoch >= config.maxEpochs)
        {
            done = true;
            // Tries the best model without its idle offset and prefers it on a tie. The record r
            // keeps the metrics of the trained parameters.
            const Parameters settled = withoutIdleOffset (bestParameters);
            const Metrics m = validate (settled);
            if (m.loss <= bestValid.loss)
            {
                bestParameters = settled;
                bestValid = m;
                bestLoss = m.loss;
                if (!config.outputDirectory.empty())
                    writeFileAtomically (config.outputDirectory + "/best.json",
                                         modelDocument (bestParameters));
            }
        }

        r.seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        elapsed += r.seconds;
        records.push_back (r);
        if (!config.outputDirectory.empty())
        {
            // The start model for warm starts is written before the checkpoint, so a run resumed
            // after this epoch has it.
            if (epoch == config.startModelEpoch || (done && epoch < config.startModelEpoch))
                writeFileAtomically (config.outputDirectory + "/start.json", modelDocument (bestParameters));
            if (config.saveEpochs)
            {
                char name[32];
                std::snprintf (name, sizeof name, "/epochs/epoch%03d.json", epoch);
                std::filesystem::create_directories (config.outputDirectory + "/epochs");
                writeFileAtomically (config.outputDirectory + name, modelDocument (parameters));
            }
            // Written after the model files: a run broken off in between resumes from the previous
            // checkpoint and repeats the epoch, with the same segments in the same order.
            saveCheckpoint();
            writeLog();
        }
        if (progress)
            progress (r, *this);
        // Checked after a full epoch, so a call makes progress even with a very small limit, and
        // counted from the start of this call, so a resumed run gets the whole limit again. 0 or
        // less means no limit.
        if (config.timeLimitSeconds > 0.0 && elapsed - startElapsed >= config.timeLimitSeconds)
            break;
    }
    return done;
}

// Draws and shuffles the segments first; each batch is then copied into the interleaved buffers,
// warmed up once and trained with one Adam step per window. The states carry over between the
// windows of a batch and are reset only for the next batch.
void Trainer::trainEpoch (EpochRecord& record)
{
    const int length = config.segmentLength;
    // Seeding from seed and epoch makes an epoch's draw independent of the ones before it, so a
    // resumed run needs no generator state from the checkpoint.
    std::mt19937_64 rng (config.seed * 0x9E3779B97F4A7C15ull +
                         (unsigned long long) epoch * 0xBF58476D1CE4E5B9ull + 1);
    struct Segment
    {
        const ClipPair* clip;
        size_t offset;
    };
    std::vector<Segment> segments;
    for (const auto& clip : train.clips)
    {
        // A clip of 3400 samples with a length of 1000 holds three segments and has a slack of
        // 400. All three move by one common offset between 0 and 400, so the last still ends
        // inside the clip. A clip shorter than one segment adds none.
        const size_t count = clip.input.size() / size_t (length);
        const size_t slack = clip.input.size() - count * size_t (length);
        const size_t offset = slack > 0 ? size_t (rng() % (slack + 1)) : 0;
        for (size_t j = 0; j < count; ++j)
            segments.push_back ({&clip, offset + j * size_t (length)});
    }
    // Fisher-Yates on the raw generator output gives one order per seed with every standard
    // library; std::shuffle leaves the order to the implementation.
    for (size_t i = segments.size(); i > 1; --i)
        std::swap (segments[i - 1], segments[size_t (rng() % i)]);

    const int chunks = config.chunksPerBatch;
    const size_t batchSize = size_t (chunks) * kLanes;
    // Segments that do not fill a batch sit out this epoch: with 100 segments and a batch of 32,
    // three batches run and four segments are left over. The shuffle changes which ones.
    const size_t batches = segments.size() / batchSize;
    if (batches == 0)
        throw std::runtime_error ("the training split holds fewer segments than one batch");
    const int windows = (length - config.warmup) / config.window;

    std::vector<double> gradient;
    std::vector<const float*> x (static_cast<size_t> (chunks)), y (static_cast<size_t> (chunks));
    double lossSum = 0.0;
    long long lossCount = 0, samples = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t b = 0; b < batches; ++b)
    {
        for (int c = 0; c < chunks; ++c)
        {
            float* in = batchInput[size_t (c)].data();
            float* out = batchTarget[size_t (c)].data();
            for (int lane = 0; lane < kLanes; ++lane)
            {
                const auto& s = segments[b * batchSize + size_t (c) * kLanes + size_t (lane)];
                for (int t = 0; t < length; ++t)
                {
                    in[t * kLanes + lane] = s.clip->input[s.offset + size_t (t)];
                    out[t * kLanes + lane] = s.clip->target[s.offset + size_t (t)];
                }
            }
        }
        runner.setParameters (parameters);
        runner.resetStates();
        // Measured over exactly the samples the windows cover. Chunks are added in index order
        // because chunkLoss looks up its weights by chunk * kLanes + lane. For the pooled loss the
        // object stays empty and windowGradient does not look at it.
        SegmentPowers powers;
        if (config.loss != LossKind::pooled)
            for (int c = 0; c < chunks; ++c)
                powers.add (batchTarget[size_t (c)].data() + size_t (config.warmup) * kLanes,
                            windows * config.window,
                            config.preEmphasis);
        for (int c = 0; c < chunks; ++c)
            x[size_t (c)] = batchInput[size_t (c)].data();
        runner.warmup (x, config.warmup);
        for (int wi = 0; wi < windows; ++wi)
        {
            const size_t pos = size_t (config.warmup + wi * config.window) * kLanes;
            for (int c = 0; c < chunks; ++c)
            {
                x[size_t (c)] = batchInput[size_t (c)].data() + pos;
                y[size_t (c)] = batchTarget[size_t (c)].data() + pos;
            }
            const double loss = runner.windowGradient (
                x, y, config.window, config.preEmphasis, gradient, config.loss, &powers, config.levelFloor);
            samples += (long long) batchSize * config.window;
            double norm = 0.0;
            for (double g : gradient)
                norm += g * g;
            norm = std::sqrt (norm);
            // Skips the update, so that a NaN or infinite gradient does not reach the parameters
            // or Adam's moments. The window's samples still count towards the speed, but not
            // towards the mean loss.
            if (!std::isfinite (loss) || !std::isfinite (norm))
                continue;
            // Scales the whole gradient so that its direction stays: a norm of 10 with a limit of
            // 1 multiplies each entry by 0.1. A limit of 0 turns clipping off.
            if (config.gradientClip > 0.0 && norm > config.gradientClip)
                for (double& g : gradient)
                    g *= config.gradientClip / norm;
            optimiser->adam.step (parameters, gradient, learningRate);
            runner.setParameters (parameters);
            lossSum += loss;
            ++lossCount;
        }
    }
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    record.trainLoss = lossCount > 0 ? lossSum / double (lossCount) : NAN;
    record.samplesPerSecond = seconds > 0.0 ? double (samples) / seconds : 0.0;
}

//==============================================================================
namespace
{
    constexpr char kMagic[8] = {'V', 'T', 'R', 'N', 'C', 'K', '0', '1'};

    // Appends the bytes as they lie in memory, so T must be trivially copyable and a checkpoint is
    // tied to the type layout of its build. Changing Metrics or EpochRecord therefore changes the
    // file format.
    template <typename T>
    void put (std::string& s, const T& v)
    {
        s.append (reinterpret_cast<const char*> (&v), sizeof v);
    }
    template <typename T>
    void putVector (std::string& s, const std::vector<T>& v)
    {
        put (s, (unsigned long long) v.size());
        s.append (reinterpret_cast<const char*> (v.data()), v.size() * sizeof (T));
    }

    // Reads back what put and putVector appended; pos moves past each value, so the calls must
    // come in the order of writing and name the same types.
    struct Reader
    {
        const std::string& s;
        size_t pos = 0;
        template <typename T>
        T get()
        {
            if (pos + sizeof (T) > s.size())
                throw std::runtime_error ("checkpoint is truncated");
            T v;
            std::memcpy (&v, s.data() + pos, sizeof v);
            pos += sizeof v;
            return v;
        }
        template <typename T>
        std::vector<T> getVector()
        {
            const auto n = get<unsigned long long>();
            if (pos + n * sizeof (T) > s.size())
                throw std::runtime_error ("checkpoint is truncated");
            std::vector<T> v (n);
            std::memcpy (v.data(), s.data() + pos, n * sizeof (T));
            pos += n * sizeof (T);
            return v;
        }
    };
} // namespace

// Describes the settings and the amount of material a checkpoint belongs to. stopPatience and
// maxEpochs are absent, so a later run may extend them. The 17 digits tell any two different
// finite doubles apart.
std::string Trainer::fingerprint() const
{
    std::ostringstream f;
    f.precision (17);
    f << "seed " << config.seed << " chunks " << config.chunksPerBatch << " segment " << config.segmentLength
      << " warmup " << config.warmup << " window " << config.window << " preemphasis " << config.preEmphasis
      << " loss " << lossName (config.loss) << " floor " << config.levelFloor << " lr " << config.learningRate
      << " decay " << config.learningRateDecay << " patience " << config.learningRatePatience << " minlr "
      << config.minLearningRate << " clip " << config.gradientClip << " train " << train.samples()
      << " valid " << valid.samples();
    return f.str();
}

// loadCheckpoint must read the fields in this order and with the same types, so a field added here
// has to be added there at the same place. status.json is a readable extract that is not read back
// here.
void Trainer::saveCheckpoint() const
{
    std::string s (kMagic, sizeof kMagic);
    const std::string f = fingerprint();
    putVector (s, std::vector<char> (f.begin(), f.end()));
    put (s, epoch);
    put (s, badEpochs);
    put (s, sinceBest);
    put (s, learningRate);
    put (s, bestLoss);
    put (s, bestValid);
    put (s, elapsed);
    put (s, done);
    put (s, optimiser->adam.steps);
    putVector (s, parameters);
    putVector (s, bestParameters);
    putVector (s, optimiser->adam.m);
    putVector (s, optimiser->adam.v);
    putVector (s, records);
    writeFileAtomically (config.outputDirectory + "/checkpoint.bin", s);

    std::ostringstream status;
    status.precision (9);
    status << "{\"epoch\": " << epoch << ", \"finished\": " << (done ? "true" : "false")
           << ", \"best_valid_loss\": " << bestLoss << ", \"best_valid_esr\": " << bestValid.esr
           << ", \"elapsed_seconds\": " << elapsed << "}\n";
    writeFileAtomically (config.outputDirectory + "/status.json", status.str());
}

// Returns false when there is no checkpoint, which means a fresh start. A file with another
// fingerprint throws instead, so an earlier run is not overwritten by one with other settings.
bool Trainer::loadCheckpoint()
{
    const std::string path = config.outputDirectory + "/checkpoint.bin";
    if (!std::filesystem::exists (path))
        return false;
    const std::string s = readTextFile (path);
    if (s.size() < sizeof kMagic || std::memcmp (s.data(), kMagic, sizeof kMagic) != 0)
        throw std::runtime_error (path + " is not a checkpoint");
    Reader r{s, sizeof kMagic};
    const auto f = r.getVector<char>();
    if (std::string (f.begin(), f.end()) != fingerprint())
        throw std::runtime_error (path +
                                  " was written with other settings or material; remove it to start again");
    epoch = r.get<int>();
    badEpochs = r.get<int>();
    sinceBest = r.get<int>();
    learningRate = r.get<double>();
    bestLoss = r.get<double>();
    bestValid = r.get<Metrics>();
    elapsed = r.get<double>();
    done = r.get<bool>();
    optimiser->adam.steps = r.get<long long>();
    parameters = r.getVector<float>();
    bestParameters = r.getVector<float>();
    optimiser->adam.m = r.getVector<double>();
    optimiser->adam.v = r.getVector<double>();
    records = r.getVector<EpochRecord>();
    if (parameters.size() != size_t (param::count) || bestParameters.size() != size_t (param::count))
        throw std::runtime_error (path + " holds another network");
    // A later run may allow more epochs or more patience than the one that wrote the checkpoint.
    done = sinceBest >= config.stopPatience || epoch >= config.maxEpochs;
    return true;
}

// Rewrites the whole table from records, which the checkpoint also holds, so the file of a resumed
// run covers the earlier epochs too.
void Trainer::writeLog() const
{
    std::ostringstream o;
    o << "epoch,train_loss,valid_loss,valid_esr_pre,valid_esr,valid_dc,learning_rate,seconds,samples_per_"
         "second\n";
    char line[512];
    for (const auto& r : records)
    {
        std::snprintf (line,
                       sizeof line,
                       "%d,%.8g,%.8g,%.8g,%.8g,%.8g,%.6g,%.3f,%.0f\n",
                       r.epoch,
                       r.trainLoss,
                       r.valid.loss,
                       r.valid.esrPreEmphasis,
                       r.valid.esr,
                       r.valid.dc,
                       r.learningRate,
                       r.seconds,
                       r.samplesPerSecond);
        o << line;
    }
    writeFileAtomically (config.outputDirectory + "/training.csv", o.str());
}
} // namespace vtrain

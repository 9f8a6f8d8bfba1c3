/*  Cost of the state delay.

    StateDelay/<ratio x 10000>: one shipped model (slot 16) over blocks of 512 samples of noise
        with the state fed back from ratio steps ago; items_per_second counts steps (1e9 / it is
        ns per step). 10000 is the plain recurrence, 20000 the two exact chains of Ultra Mode at
        48 kHz, 9188 and 18375 the interpolated delays of 88.2 and 176.4 kHz.

    StateDelayPair/<ratio x 10000>: the same for a stereo pair of that model run together
        (RT_LSTM::processPair); an item is one step of one channel.

    build/bench/varlomo_bench --benchmark_filter='StateDelay'
*/

#include "processor/bank/ModelLibrary.h"

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

namespace
{
void stateDelay (benchmark::State& state)
{
    const auto library = ModelLibrary::embedded();
    RT_LSTM model;
    model.setWeights (library->weightsFor (16));
    model.setStateDelay ((double) state.range (0) / 10000.0);

    constexpr int blockSize = 512;
    std::vector<float> input (blockSize), output (blockSize);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (auto& v : input)
        v = dist (rng);

    for (auto _ : state)
    {
        model.process (input.data(), output.data(), blockSize);
        benchmark::DoNotOptimize (output.data());
    }

    // One step per item: ns per step = 1e9 / items_per_second.
    state.SetItemsProcessed ((int64_t) state.iterations() * blockSize);
}

void stateDelayPair (benchmark::State& state)
{
    const auto library = ModelLibrary::embedded();
    RT_LSTM left, right;
    for (auto* model : {&left, &right})
    {
        model->setWeights (library->weightsFor (16));
        model->setStateDelay ((double) state.range (0) / 10000.0);
    }

    constexpr int blockSize = 512;
    std::vector<float> input (blockSize), leftOut (blockSize), rightOut (blockSize);
    std::mt19937 rng (9);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    for (auto& v : input)
        v = dist (rng);

    for (auto _ : state)
    {
        RT_LSTM::processPair (
            left, right, input.data(), leftOut.data(), input.data(), rightOut.data(), blockSize);
        benchmark::DoNotOptimize (leftOut.data());
        benchmark::DoNotOptimize (rightOut.data());
    }

    state.SetItemsProcessed ((int64_t) state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (stateDelayPair)
    ->Name ("StateDelayPair")
    ->Arg (10000)
    ->Arg (20000)
    ->Arg (10884)
    ->Arg (21769)
    ->MinTime (1.0);
BENCHMARK (stateDelay)->Name ("StateDelay")->Arg (10000)->Arg (20000)->Arg (9188)->Arg (18375)->MinTime (1.0);

/*  Cost of the non-finite guard on finite audio: the scan that processBlock runs twice per block
    (input and output), over a stereo block, compared with the Chain figures of ChainBench.cpp.

    NonFiniteScan/<block size>: time for one scan of both channels.

    build/bench/varlomo_bench --benchmark_filter=NonFiniteScan
*/

#include "processor/stages/NonFiniteGuard.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
void nonFiniteScan (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    juce::AudioBuffer<float> block (2, blockSize);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (c, i, dist (rng));

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (block.getWritePointer (0));
        benchmark::DoNotOptimize (non_finite::contains (block, 2));
    }

    state.SetItemsProcessed (state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (nonFiniteScan)->Name ("NonFiniteScan")->Arg (64)->Arg (512)->Unit (benchmark::kNanosecond);

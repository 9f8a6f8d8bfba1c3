/*  Cost of the spatial effect on a stereo block at 48 kHz, per width: 0 (untouched, the widening
    filters still follow the signal), -0.5 (narrowing) and 0.5 (widening).

    Spatial/<block size>/<width x 100>: time for one block of both channels.

    build/bench/varlomo_bench --benchmark_filter=Spatial
*/

#include "processor/stages/SpatialEffect.h"

#include <benchmark/benchmark.h>

#include <random>

namespace
{
void spatial (benchmark::State& state)
{
    const auto blockSize = (int) state.range (0);
    const auto width = (float) state.range (1) / 100.0f;

    SpatialEffect effect;
    effect.prepare ({48000.0, (juce::uint32) blockSize, 2});
    effect.setWidth (width);

    juce::AudioBuffer<float> block (2, blockSize);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, dist (rng));
        state.ResumeTiming();

        juce::dsp::AudioBlock<float> audio (block);
        effect.process (juce::dsp::ProcessContextReplacing<float> (audio));
        benchmark::DoNotOptimize (block.getWritePointer (0));
    }

    state.SetItemsProcessed (state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (spatial)
    ->Name ("Spatial")
    ->Args ({512, 0})
    ->Args ({512, -50})
    ->Args ({512, 50})
    ->Unit (benchmark::kMicrosecond);

/*  Cost of the stages whose designs follow Bias, Enhancer and Headroom, on a stereo block at 48 kHz:
    the post-model filters with the compressor and the output stage, with the three values held
    (0) or sweeping their full ranges up and down, 0.5 s each way (1), so that every block moves them.

    ParameterSweep/<block size>/<sweeping>: time for one block of both channels.

    build/bench/varlomo_bench --benchmark_filter=ParameterSweep
*/

#include "processor/stages/OutputStage.h"
#include "processor/stages/PostModelFilters.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace
{
void parameterSweep (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    const auto blockSize = (int) state.range (0);
    const auto sweeping = state.range (1) != 0;

    PostModelFilters filters;
    OutputStage output;
    filters.prepare ({rate, (juce::uint32) blockSize, 2});
    output.prepare ({rate, (juce::uint32) blockSize, 2});

    juce::AudioBuffer<float> block (2, blockSize);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    long blocks = 0;

    for (auto _ : state)
    {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockSize; ++i)
                block.setSample (c, i, dist (rng));

        const auto phase = std::fmod ((double) blocks++ * blockSize / rate, 1.0);
        const auto position = sweeping ? (float) (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase) : 0.5f;
        state.ResumeTiming();

        filters.setBiasShelf (0.1f + 2.9f * position, 1);
        filters.setHeadroomDecibels (-12.0f + 24.0f * position);
        output.setEnhancer (0.5f * position);

        juce::dsp::AudioBlock<float> audio (block);
        const juce::dsp::ProcessContextReplacing<float> context (audio);
        output.captureDry (audio);
        output.setDryDelay (4);
        filters.process (context);
        output.process (context);
        benchmark::DoNotOptimize (block.getWritePointer (0));
    }

    state.SetItemsProcessed (state.iterations() * 2 * blockSize);
}
} // namespace

BENCHMARK (parameterSweep)
    ->Name ("ParameterSweep")
    ->ArgsProduct ({{64, 512}, {0, 1}})
    ->Unit (benchmark::kMicrosecond);

/*  Speed of the whole processor.

    Chain/<rate>/<block size>/<ultra>: processBlock on stereo noise, reported as
        core_share_pct   processing time (CPU time of the thread) / duration of the audio
                         processed, in % of one core
        wall_share_pct   the same with wall-clock time, which also counts preemption
    after the start-up switching sequence has run.

    ChainPowerOff/<rate>/<block size>/<ultra>: the same with Power off: the chain keeps running
        under the bypass, so this is the cost of a bypassed instance.

    ChainSweep/<rate>/<block size>: the same while Bias, Enhancer and Headroom sweep their full
        ranges up and down, 0.5 s each way, so that their ramps run in every block.

    FirstBlock/<other tape>: the first processBlock after prepareToPlay at 48 kHz in blocks of 512,
        with the tape that prepareToPlay saw (0) or with another one that arrives with the block (1),
        as JUCE's LV2 wrapper delivers values set before activation: the block then chooses the
        models at rest, settling them over silence.

    Construction: one GuipluginAudioProcessor built and destroyed per iteration (it parses each
    embedded model document twice).

    build/bench/varlomo_bench --benchmark_filter='Chain|FirstBlock|Construction'
*/

#include "processor/ParameterIds.h"
#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <random>
#include <string>

namespace
{
double threadCpuSeconds()
{
    timespec now{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double) now.tv_sec + 1.0e-9 * (double) now.tv_nsec;
}

juce::AudioBuffer<float> noise (int samples)
{
    juce::AudioBuffer<float> buffer (2, samples);
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, dist (rng));

    return buffer;
}

/** A triangle between 0 and 1 that takes 0.5 s each way. */
float triangle (double seconds)
{
    const auto phase = std::fmod (seconds, 1.0);
    return (float) (phase < 0.5 ? 2.0 * phase : 2.0 - 2.0 * phase);
}

/** What runs besides the plain chain. */
enum class Variant
{
    plain,
    powerOff,
    sweeping
};

void runChain (benchmark::State& state, Variant variant)
{
    const auto rate = (double) state.range (0);
    const auto blockSize = (int) state.range (1);
    const auto ultra = state.range (2) != 0;

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    processor->apvts->getRawParameterValue (ParameterIds::ultraButton)->store (ultra ? 1.0f : 0.0f);
    processor->apvts->getRawParameterValue (ParameterIds::powerButton)
        ->store (variant == Variant::powerOff ? 0.0f : 1.0f);
    processor->prepareToPlay (rate, blockSize);

    // One second of distinct blocks, cycled.
    const auto blocksPerSecond = juce::jmax (1, (int) rate / blockSize);
    const auto source = noise (blocksPerSecond * blockSize);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    auto runBlock = [&] (int index)
    {
        const auto start = (index % blocksPerSecond) * blockSize;
        for (int c = 0; c < 2; ++c)
            block.copyFrom (c, 0, source, c, start, blockSize);

        if (variant == Variant::sweeping)
        {
            const auto position = triangle ((double) index * blockSize / rate);
            processor->apvts->getRawParameterValue (ParameterIds::driveKnob)->store (0.1f + 2.9f * position);
            processor->apvts->getRawParameterValue (ParameterIds::enhanceKnob)->store (0.5f * position);
            processor->apvts->getRawParameterValue (ParameterIds::ceilingKnob)
                ->store (-12.0f + 24.0f * position);
        }

        processor->processBlock (block, midi);
    };

    for (int i = 0; i < 20 + blocksPerSecond / 2; ++i)
        runBlock (i);

    long blocks = 0;
    const auto begin = std::chrono::steady_clock::now();
    const auto cpuBegin = threadCpuSeconds();

    for (auto _ : state)
    {
        runBlock ((int) blocks++);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }

    const auto cpu = threadCpuSeconds() - cpuBegin;
    const auto elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - begin).count();
    const auto audioSeconds = (double) blocks * blockSize / rate;
    state.counters["core_share_pct"] = 100.0 * cpu / audioSeconds;
    state.counters["wall_share_pct"] = 100.0 * elapsed / audioSeconds;
    state.SetLabel (juce::String (rate / 1000.0, 1).toStdString() + " kHz, " + std::to_string (blockSize) +
                    (ultra ? " samples, Ultra" : " samples"));
}

void chain (benchmark::State& state)
{
    runChain (state, Variant::plain);
}

void chainPowerOff (benchmark::State& state)
{
    runChain (state, Variant::powerOff);
}

void chainSweep (benchmark::State& state)
{
    runChain (state, Variant::sweeping);
}

void firstBlock (benchmark::State& state)
{
    const auto otherTape = state.range (0) != 0;
    constexpr int blockSize = 512;

    juce::ScopedJuceInitialiser_GUI juce;
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    auto* tape = processor->apvts->getRawParameterValue (ParameterIds::tapeKnob);
    auto block = noise (blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        state.PauseTiming();
        tape->store (1.0f);
        processor->prepareToPlay (48000.0, blockSize);
        tape->store (otherTape ? 3.0f : 1.0f);
        state.ResumeTiming();

        processor->processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0)[0]);
    }
}

void construction (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;

    for (auto _ : state)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}
} // namespace

BENCHMARK (chain)
    ->Name ("Chain")
    ->ArgsProduct ({{44100, 48000, 96000}, {64, 512}, {0, 1}})
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);

BENCHMARK (chainPowerOff)
    ->Name ("ChainPowerOff")
    ->ArgsProduct ({{48000}, {64, 512}, {0, 1}})
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);

BENCHMARK (chainSweep)
    ->Name ("ChainSweep")
    ->ArgsProduct ({{48000}, {64, 512}, {0}})
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);

BENCHMARK (firstBlock)->Name ("FirstBlock")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);

BENCHMARK (construction)->Name ("Construction")->Unit (benchmark::kMillisecond)->MinTime (1.0);

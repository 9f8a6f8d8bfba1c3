/*  What a further instance of the processor costs.

    Instances/first: the first GuipluginAudioProcessor of the process, built once (the time
        includes whatever the process does once for all instances). Run in a fresh process:
        build/bench/varlomo_bench --benchmark_filter='Instances/first'
    Instances/firstPrepare: the first prepareToPlay (48 kHz, 512 samples, stereo) of that first
        instance, once: it includes the rest states the process settles once for all instances.
    Instances/later: one more processor built and destroyed per iteration while the first one
        lives.
    Instances/memory: the heap (mallinfo2's in-use bytes) that each of eight further processors
        adds while they all live, reported as bytes_per_instance; nothing is prepared, so no audio
        buffer is counted.
*/

#include "processor/PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <memory>
#include <vector>

namespace
{
std::unique_ptr<GuipluginAudioProcessor> firstInstance;

void firstConstruction (benchmark::State& state)
{
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        if (firstInstance == nullptr)
            firstInstance = std::make_unique<GuipluginAudioProcessor>();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
    }
}

void firstPrepare (benchmark::State& state)
{
    if (firstInstance == nullptr)
        firstInstance = std::make_unique<GuipluginAudioProcessor>();

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        firstInstance->prepareToPlay (48000.0, 512);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (seconds);
    }
}

void laterConstruction (benchmark::State& state)
{
    if (firstInstance == nullptr)
        firstInstance = std::make_unique<GuipluginAudioProcessor>();

    for (auto _ : state)
    {
        auto processor = std::make_unique<GuipluginAudioProcessor>();
        benchmark::DoNotOptimize (processor.get());
    }
}

void memoryPerInstance (benchmark::State& state)
{
    if (firstInstance == nullptr)
        firstInstance = std::make_unique<GuipluginAudioProcessor>();

    constexpr int count = 8;
    double bytesPerInstance = 0.0;

    for (auto _ : state)
    {
        std::vector<std::unique_ptr<GuipluginAudioProcessor>> instances;
        instances.reserve (count);
        const auto before = mallinfo2().uordblks;
        for (int i = 0; i < count; ++i)
            instances.push_back (std::make_unique<GuipluginAudioProcessor>());
        const auto after = mallinfo2().uordblks;
        bytesPerInstance = (double) (after - before) / count;
    }

    state.counters["bytes_per_instance"] = bytesPerInstance;
}
} // namespace

BENCHMARK (firstConstruction)
    ->Name ("Instances/first")
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (firstPrepare)
    ->Name ("Instances/firstPrepare")
    ->Iterations (1)
    ->UseManualTime()
    ->Unit (benchmark::kMillisecond);
BENCHMARK (laterConstruction)->Name ("Instances/later")->Unit (benchmark::kMillisecond)->MinTime (1.0);
BENCHMARK (memoryPerInstance)->Name ("Instances/memory")->Iterations (3)->Unit (benchmark::kMillisecond);

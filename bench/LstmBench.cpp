/*  Speed of RT_LSTM::process, per kernel, over one second of 96 kHz audio in blocks of 512.

    Times are the thread's CPU time. Each kernel's benchmark also times the plain Eigen
    reference (LstmReference.h, built for the baseline like the plug-in) on the same audio,
    interleaved with the kernel so that both see the same clock, and reports:
        ns_per_step       the kernel
        ref_ns_per_step   the reference
        speedup           reference time / kernel time
    "Lstm/dispatch" runs the kernel the models pick on this processor (named in its label).

    Other work on the machine only ever adds time, so with repetitions each row also reports
    the smallest value of each figure ("_min"): for the times the least disturbed repetition,
    for the speedup the least favourable one.

    build/bench/varlomo_bench --benchmark_filter=Lstm --benchmark_repetitions=5
*/

#include "LstmReference.h"

#include "models/RTNeuralLSTM.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <time.h>

#if defined(__SSE2__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace
{
constexpr int sampleRate = 96000;
constexpr int blockSize = 512;

std::string fixtureDocument()
{
    const auto path = std::filesystem::path (__FILE__).parent_path().parent_path() / "tests" / "fixtures" /
                      "lstm" / "plain.json";
    std::ifstream in (path, std::ios::binary);
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}

std::unique_ptr<RT_LSTM> loadFixtureModel()
{
    const auto text = fixtureDocument();
    auto model = std::make_unique<RT_LSTM>();
    model->load_json (text.data(), text.size());
    return model;
}

std::vector<float> oneSecondOfAudio()
{
    std::mt19937 rng (1);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::vector<float> audio (sampleRate);
    for (std::size_t k = 0; k < audio.size(); ++k)
        audio[k] = 0.8f * std::sin (6.2831853f * 220.0f * float (k) / float (sampleRate)) + noise (rng);
    return audio;
}

/** CPU time of this thread: on a busy machine wall time also counts the time the thread
    spends waiting for a core.
*/
double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

template <class Model>
double timeOneSecond (Model& model, const std::vector<float>& audio, std::vector<float>& out)
{
    const double start = threadSeconds();
    for (int k = 0; k < sampleRate; k += blockSize)
        model.process (audio.data() + k, out.data() + k, std::min (blockSize, sampleRate - k));
    benchmark::DoNotOptimize (out.data());
    benchmark::ClobberMemory();
    return threadSeconds() - start;
}

void flushDenormals()
{
#if defined(__SSE2__) || defined(_M_X64)
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush to zero, denormals are zero, as the processor runs
#endif
}

void lstmKernel (benchmark::State& state, bool dispatch, RT_LSTM::Kernel kernel)
{
    flushDenormals();
    const auto previous = RT_LSTM::getKernel();
    if (dispatch)
        kernel = lstm::bestKernel();
    if (!RT_LSTM::setKernel (kernel))
    {
        state.SkipWithError ("kernel not available on this processor");
        return;
    }
    if (dispatch)
        state.SetLabel (lstm::kernelName (kernel));

    auto model = loadFixtureModel();
    LstmReference reference (fixtureDocument());
    const auto audio = oneSecondOfAudio();
    std::vector<float> out (audio.size());

    double kernelSeconds = 0.0, referenceSeconds = 0.0;
    for (auto _ : state)
    {
        const double t = timeOneSecond (*model, audio, out);
        state.SetIterationTime (t);
        kernelSeconds += t;
        referenceSeconds += timeOneSecond (reference, audio, out);
    }
    RT_LSTM::setKernel (previous);

    const double steps = double (state.iterations()) * sampleRate;
    state.counters["ns_per_step"] = kernelSeconds / steps * 1e9;
    state.counters["ref_ns_per_step"] = referenceSeconds / steps * 1e9;
    state.counters["speedup"] = referenceSeconds / kernelSeconds;
    state.SetItemsProcessed (int64_t (steps));
}

double fastest (const std::vector<double>& values)
{
    return *std::min_element (values.begin(), values.end());
}

void lstmReference (benchmark::State& state)
{
    flushDenormals();
    LstmReference reference (fixtureDocument());
    const auto audio = oneSecondOfAudio();
    std::vector<float> out (audio.size());
    double seconds = 0.0;
    for (auto _ : state)
    {
        const double t = timeOneSecond (reference, audio, out);
        state.SetIterationTime (t);
        seconds += t;
    }
    state.counters["ns_per_step"] = seconds / (double (state.iterations()) * sampleRate) * 1e9;
}
} // namespace

BENCHMARK_CAPTURE (lstmKernel, generic, false, RT_LSTM::Kernel::generic)
    ->Name ("Lstm/generic")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lstmKernel, sse2, false, RT_LSTM::Kernel::sse2)
    ->Name ("Lstm/sse2")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lstmKernel, avx2fma, false, RT_LSTM::Kernel::avx2Fma)
    ->Name ("Lstm/avx2fma")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lstmKernel, avx512, false, RT_LSTM::Kernel::avx512)
    ->Name ("Lstm/avx512")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (lstmKernel, dispatch, true, RT_LSTM::Kernel::generic)
    ->Name ("Lstm/dispatch")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);
BENCHMARK (lstmReference)
    ->Name ("Lstm/eigenReference")
    ->UseManualTime()
    ->ComputeStatistics ("min", fastest)
    ->Unit (benchmark::kMillisecond);

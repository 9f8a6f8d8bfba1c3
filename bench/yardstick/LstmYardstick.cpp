/*  Times per channel-step of the LSTM kernels and of the straightforward Eigen reference
    (bench/LstmReference.h), for bench/lstm-yardstick.sh.

    The one source builds two programs (cmake/Benchmarks.cmake):
        varlomo_lstm_yardstick       baseline x86-64: every kernel this processor runs, as one
                                     chain, two chains and four chains, and the reference
        varlomo_lstm_reference_avx2  the reference alone, built with -mavx2 -mfma; a program of
                                     its own, so that no Eigen function of one build can stand in
                                     for the other's
    Each configuration runs one second of 96 kHz audio per chain in blocks of 512 (the chains
    different signals, as left and right are); a round runs every configuration once, in turns.
    Times are the thread's CPU time. One line per configuration:
        <name> <median ns per channel-step over the rounds> <fastest>

    varlomo_lstm_yardstick --model DOCUMENT [--rounds N]
*/

#include "../LstmReference.h"

#ifndef VARLOMO_REFERENCE_ONLY
#include "models/RTNeuralLSTM.h"
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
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

/** The length of the block that starts at sample k: the last one is shorter. */
int blockLength (int k)
{
    return std::min (blockSize, sampleRate - k);
}

double threadSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1e-9 * double (t.tv_nsec);
}

std::vector<float> oneSecondOfAudio (unsigned seed, float frequency)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> noise (0.0f, 0.05f);
    std::vector<float> audio (sampleRate);
    for (std::size_t k = 0; k < audio.size(); ++k)
        audio[k] = 0.8f * std::sin (6.2831853f * frequency * float (k) / float (sampleRate)) + noise (rng);
    return audio;
}

/** Something timed: processes one second of audio per chain. */
struct Configuration
{
    std::string name;
    int chains;
    std::function<void()> run;
    std::vector<double> nsPerChannelStep;
};

double median (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    const auto n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

std::string readFile (const char* path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in.good())
    {
        std::fprintf (stderr, "cannot read %s\n", path);
        std::exit (2);
    }
    return {std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>()};
}
} // namespace

int main (int argc, char** argv)
{
    const char* modelPath = nullptr;
    int rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp (argv[i], "--model") == 0)
            modelPath = argv[i + 1];
        else if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));
    }
    if (modelPath == nullptr)
    {
        std::fprintf (stderr, "usage: %s --model DOCUMENT [--rounds N]\n", argv[0]);
        return 2;
    }

#if defined(__SSE2__) || defined(_M_X64)
    _mm_setcsr (_mm_getcsr() | 0x8040); // flush to zero, denormals are zero, as the plug-in runs
#endif

    const auto document = readFile (modelPath);
    const std::vector<std::vector<float>> audio{oneSecondOfAudio (1, 220.0f),
                                                oneSecondOfAudio (2, 330.0f),
                                                oneSecondOfAudio (3, 165.0f),
                                                oneSecondOfAudio (4, 440.0f)};
    std::vector<std::vector<float>> out (audio.size(), std::vector<float> (sampleRate));
    std::vector<Configuration> configurations;

    LstmReference reference (document);
#ifdef VARLOMO_REFERENCE_ONLY
    const std::string referenceName = "reference/avx2fma";
#else
    const std::string referenceName = "reference/baseline";
#endif
    configurations.push_back ({referenceName,
                               1,
                               [&]
                               {
                                   reference.reset();
                                   for (int k = 0; k < sampleRate; k += blockSize)
                                       reference.process (
                                           audio[0].data() + k, out[0].data() + k, blockLength (k));
                               },
                               {}});

#ifndef VARLOMO_REFERENCE_ONLY
    RT_LSTM model;
    model.load_json (document.data(), document.size());
    const auto weights = model.network1().kernelWeights();
    struct State
    {
        alignas (64) float hidden[lstm::numUnits] = {};
        alignas (64) float cell[lstm::numUnits] = {};
    };
    static State states[lstm::maxChains];

    for (const auto kernel : RT_LSTM::availableKernels())
    {
        const auto& table = lstm::kernelTable (kernel);
        const std::string name = lstm::kernelName (kernel);
        configurations.push_back (
            {name + "/one-chain",
             1,
             [&table, weights, &audio, &out]
             {
                 states[0] = {};
                 lstm::KernelState state{states[0].hidden, states[0].cell};
                 for (int k = 0; k < sampleRate; k += blockSize)
                     table.plain (weights, state, audio[0].data() + k, out[0].data() + k, blockLength (k));
             },
             {}});
        for (const int chains : {2, 4})
            configurations.push_back ({name + "/chains" + std::to_string (chains),
                                       chains,
                                       [&table, weights, &audio, &out, chains]
                                       {
                                           lstm::Chain run[lstm::maxChains];
                                           for (int c = 0; c < chains; ++c)
                                               states[c] = {};
                                           for (int k = 0; k < sampleRate; k += blockSize)
                                           {
                                               for (int c = 0; c < chains; ++c)
                                               {
                                                   const auto i = std::size_t (c);
                                                   run[c] = {{states[c].hidden, states[c].cell},
                                                             audio[i].data() + k,
                                                             out[i].data() + k,
                                                             1};
                                               }
                                               table.plainChains (weights, run, chains, blockLength (k));
                                           }
                                       },
                                       {}});
    }
#endif

    for (int round = 0; round < rounds; ++round)
        for (auto& configuration : configurations)
        {
            const double start = threadSeconds();
            configuration.run();
            const double seconds = threadSeconds() - start;
            configuration.nsPerChannelStep.push_back (seconds * 1e9 /
                                                      (double (sampleRate) * configuration.chains));
        }

    double check = 0.0;
    for (const auto& channel : out)
        check += double (channel[sampleRate / 2]);
    std::fprintf (stderr, "(output check %g)\n", check);

    for (const auto& configuration : configurations)
        std::printf (
            "%s %.1f %.1f\n",
            configuration.name.c_str(),
            median (configuration.nsPerChannelStep),
            *std::min_element (configuration.nsPerChannelStep.begin(), configuration.nsPerChannelStep.end()));
    return 0;
}

#include "tests/support/AudioTestSignals.h"

#include "processor/stages/OutputStage.h"
#include "processor/stages/PostModelFilters.h"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

using namespace audio_test_signals;

namespace
{
constexpr double rate = 48000.0;
constexpr int leadIn = 9600;       // 0.2 s at the start value for the filters and envelope to settle
constexpr int sweepLength = 24000; // the full range in 0.5 s
constexpr int total = leadIn + sweepLength + 9600;

/** The swept value at a sample: held at the start, then a straight line to the end of the range. */
float sweptValue (int sample, float from, float to)
{
    const auto position = juce::jlimit (0.0f, 1.0f, (float) (sample - leadIn) / (float) sweepLength);
    return from + (to - from) * position;
}

/** A stage under test: prepare, set the swept value (once per block, as the processor does) and
    process a block in place.
*/
struct SweptStage
{
    std::function<void (int blockSize)> prepare;
    std::function<void (float value)> set;
    std::function<void (juce::dsp::AudioBlock<float>&)> process;
};

juce::AudioBuffer<float>
render (SweptStage stage, juce::AudioBuffer<float> signal, int blockSize, float from, float to)
{
    stage.prepare (blockSize);
    juce::dsp::AudioBlock<float> whole (signal);

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        auto block = whole.getSubBlock ((size_t) start, (size_t) length);
        stage.set (sweptValue (start, from, to));
        stage.process (block);
    }

    return signal;
}

/** The part of a signal above 10 kHz: eight poles of Butterworth high-pass. A parameter that moves
    smoothly only modulates the 1 kHz test tone; a step at a block boundary is a click whose energy
    reaches far above it.
*/
juce::AudioBuffer<float> above10kHz (juce::AudioBuffer<float> signal)
{
    juce::dsp::IIR::Filter<float> sections[4];
    const auto q = std::array<float, 4>{0.50979558f, 0.60134489f, 0.89997622f, 2.56291545f};

    for (size_t s = 0; s < 4; ++s)
        sections[s].coefficients = juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 10000.0f, q[s]);

    for (int i = 0; i < signal.getNumSamples(); ++i)
    {
        auto x = signal.getSample (0, i);

        for (auto& section : sections)
            x = section.processSample (x);

        signal.setSample (0, i, x);
    }

    return signal;
}
} // namespace

/*  A fast sweep rendered in blocks of 512 against the same sweep in blocks of 16: where a
    parameter only moves at block boundaries, every 512-sample block ends in a step, and the
    difference between the two renderings carries the clicks. Its part above 10 kHz over the sweep
    is the block-rate artefact.
*/
TEST (ParameterSweep, FastSweepsDoNotStepAtTheBlockRate)
{
    struct Case
    {
        const char* name;
        float amplitude, from, to;
        std::function<SweptStage()> makeStage;
        double limitDb;
    };

    auto postModel = [] (std::function<void (PostModelFilters&, float)> set)
    {
        return [set]
        {
            auto filters = std::make_shared<PostModelFilters>();
            return SweptStage{[filters] (int blockSize)
                              {
                                  filters->prepare ({rate, (juce::uint32) blockSize, 1});
                                  filters->setBiasShelf (1.5262f, 1);
                                  filters->setHeadroomDecibels (12.0f);
                              },
                              [filters, set] (float value) { set (*filters, value); },
                              [filters] (juce::dsp::AudioBlock<float>& block)
                              { filters->process (juce::dsp::ProcessContextReplacing<float> (block)); }};
        };
    };

    auto enhancerStage = []
    {
        auto stage = std::make_shared<OutputStage>();
        return SweptStage{[stage] (int blockSize)
                          {
                              stage->prepare ({rate, (juce::uint32) blockSize, 1});
                              stage->setEnhancer (0.0f);
                          },
                          [stage] (float value) { stage->setEnhancer (value); },
                          [stage] (juce::dsp::AudioBlock<float>& block)
                          {
                              // The dry copy is the tone itself; the shelf then lifts the sum.
                              stage->captureDry (block);
                              stage->setDryDelay (4);
                              stage->process (juce::dsp::ProcessContextReplacing<float> (block));
                          }};
    };

    const Case cases[] = {
        {"Bias shelf, tape 4",
         juce::Decibels::decibelsToGain (-18.0f),
         0.1f,
         3.0f,
         postModel ([] (auto& f, float v) { f.setBiasShelf (v, 4); }),
         -100.0},
        {"Headroom, compressing",
         1.0f,
         -12.0f,
         12.0f,
         postModel ([] (auto& f, float v) { f.setHeadroomDecibels (v); }),
         -85.0},
        {"Enhancer shelf", juce::Decibels::decibelsToGain (-18.0f), 0.0f, 0.5f, enhancerStage, -104.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = sine (1, total, 1000.0, rate, c.amplitude);

        auto difference = render (c.makeStage(), tone, 512, c.from, c.to);
        difference.addFrom (0, 0, render (c.makeStage(), tone, 16, c.from, c.to), 0, 0, total, -1.0f);

        const auto artefactDb =
            gainToDb (above10kHz (difference).getMagnitude (0, leadIn, sweepLength + 4800));
        std::cout << "  " << c.name << ": block-rate artefact " << artefactDb << " dBFS\n";

        // Stepped once per 512-sample block, the shelves leave about -70 dBFS here and the
        // threshold, which moves the gain of a 0 dBFS tone at once, about -38 dBFS. Ramped and
        // updated every 8 samples, what is left is the ramps' small steps (and those of the
        // reference in blocks of 16): about -107 dBFS for the shelves and -91 dBFS for the
        // threshold; the limits keep 2 .. 5 dB of margin.
        EXPECT_LT (artefactDb, c.limitDb);
    }
}

#include "tests/support/AudioTestSignals.h"
#include "tests/support/TestHelpers.h"

#include "processor/stages/SpatialEffect.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

using namespace audio_test_signals;

namespace
{
void process (SpatialEffect& effect, juce::AudioBuffer<float>& buffer, float width)
{
    juce::dsp::AudioBlock<float> block (buffer);
    effect.setWidth (width);
    effect.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace

TEST (SpatialEffect, NarrowingBlendsTowardTheMidAndZeroIsBitIdentical)
{
    struct Case
    {
        float width;
        float ownWeight; // L' = ownWeight x L + (1 - ownWeight) x R
    };

    const Case cases[] = {{-1.0f, 0.5f}, {-0.5f, 0.75f}, {-0.25f, 0.875f}, {0.0f, 1.0f}, {-3.0f, 0.5f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        SpatialEffect effect;
        effect.prepare ({48000.0, 512, 2});

        auto buffer = testing_helpers::noiseBuffer (2, 512, 11);
        const auto input = buffer;
        process (effect, buffer, c.width);

        if (c.width == 0.0f)
        {
            EXPECT_TRUE (testing_helpers::bitIdentical (buffer, input));
            continue;
        }

        for (int i = 0; i < 512; ++i)
        {
            const auto l = input.getSample (0, i), r = input.getSample (1, i);
            ASSERT_NEAR (buffer.getSample (0, i), c.ownWeight * l + (1.0f - c.ownWeight) * r, 1.0e-6f) << i;
            ASSERT_NEAR (buffer.getSample (1, i), c.ownWeight * r + (1.0f - c.ownWeight) * l, 1.0e-6f) << i;
        }
    }
}

TEST (SpatialEffect, WideningMakesIdenticalSidesDifferAndKeepsTheLevel)
{
    const auto rate = 48000.0;
    const auto length = 48000;

    for (const auto width : {1.0f, 0.01f})
    {
        SCOPED_TRACE (width);
        SpatialEffect effect;
        effect.prepare ({rate, 480, 2});

        auto buffer = testing_helpers::noiseBuffer (1, length, 5);
        buffer.setSize (2, length, true);
        buffer.copyFrom (1, 0, buffer, 0, 0, length);
        const auto input = buffer;

        buffer = processInBlocks (buffer, 480, [&] (auto& block) { process (effect, block, width); });

        ASSERT_TRUE (allFinite (buffer));

        double difference = 0.0;
        for (int i = 0; i < length; ++i)
            difference += std::abs (buffer.getSample (0, i) - buffer.getSample (1, i));
        EXPECT_GT (difference / length, 0.01) << "the two sides should differ";

        // All-pass filters and small shelves: each side keeps about its level (within 1.5 dB).
        for (int c = 0; c < 2; ++c)
            EXPECT_NEAR (
                gainToDb (rms (buffer, c, 4800, length - 4800) / rms (input, c, 4800, length - 4800)),
                0.0,
                1.5);
    }
}

TEST (SpatialEffect, MonoBufferIsNotTouched)
{
    SpatialEffect effect;
    effect.prepare ({44100.0, 256, 2});

    for (const auto width : {-1.0f, 1.0f})
    {
        auto buffer = testing_helpers::noiseBuffer (1, 256, 2);
        const auto input = buffer;
        process (effect, buffer, width);
        EXPECT_TRUE (testing_helpers::bitIdentical (buffer, input));
    }
}

namespace
{
/** The largest sample-to-sample step of either channel from sample `from` on. */
float largestStep (const juce::AudioBuffer<float>& buffer, int from)
{
    float largest = 0.0f;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = juce::jmax (1, from); i < buffer.getNumSamples(); ++i)
            largest = juce::jmax (largest, std::abs (buffer.getSample (c, i) - buffer.getSample (c, i - 1)));

    return largest;
}

/** The loudest 5 ms (RMS, dBFS) of either channel above 4 kHz from sample `from` on: an
    eighth-order Butterworth high-pass leaves a 220 Hz tone about 200 dB down, so what remains is
    a click's burst.
*/
double loudestBurstAbove4kHzDb (const juce::AudioBuffer<float>& buffer, double rate, int from)
{
    const auto window = (int) (0.005 * rate);
    double loudest = -300.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        std::vector<float> x (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());
        const auto q = std::array<float, 4>{0.50979558f, 0.60134489f, 0.89997622f, 2.5629154f};

        for (const auto stageQ : q)
        {
            juce::dsp::IIR::Filter<float> stage (
                juce::dsp::IIR::Coefficients<float>::makeHighPass (rate, 4000.0f, stageQ));
            for (auto& v : x)
                v = stage.processSample (v);
        }

        for (int start = from; start + window <= (int) x.size(); start += window / 2)
        {
            double sum = 0.0;
            for (int i = start; i < start + window; ++i)
                sum += (double) x[(size_t) i] * x[(size_t) i];
            loudest = std::max (loudest, 10.0 * std::log10 (sum / window + 1.0e-30));
        }
    }

    return loudest;
}
} // namespace

TEST (SpatialEffect, CrossingZeroIsContinuous)
{
    // Identical sides, a 220 Hz tone at -18 dBFS RMS, 48 kHz, blocks of 512: the width steps from
    // 0 to 0.01 and back, or sweeps from -0.2 to 0.2 and back, one value a block.
    const auto rate = 48000.0;
    const auto blockSize = 512;
    const auto blocks = 48;
    const auto amplitude = juce::Decibels::decibelsToGain (-18.0f) * std::sqrt (2.0f);

    struct Case
    {
        const char* name;
        std::function<float (int)> widthOfBlock;
    };

    const Case cases[] = {
        {"step 0 -> 0.01 -> 0", [] (int b) { return b >= 16 && b < 32 ? 0.01f : 0.0f; }},
        {"sweep -0.2 .. 0.2 .. -0.2",
         [] (int b)
         { return b < 24 ? -0.2f + 0.4f * (float) b / 23.0f : 0.2f - 0.4f * (float) (b - 24) / 23.0f; }},
    };

    const auto input = sine (2, blocks * blockSize, 220.0, rate, amplitude);
    const auto steadyStep = largestStep (input, 0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SpatialEffect effect;
        effect.prepare ({rate, (juce::uint32) blockSize, 2});

        int block = 0;
        const auto output = processInBlocks (
            input, blockSize, [&] (auto& b) { process (effect, b, c.widthOfBlock (block++)); });

        // A click is a step far beyond the tone's own (0.005 here; the effect used to jump by
        // 0.03 to 0.05 at the crossing) and a burst of broadband sound (-26 dBFS above 4 kHz).
        // The crossfade of 10 ms keeps both at the level of a smooth fade: the steps within a
        // quarter of the tone's, the burst below -90 dBFS.
        // The tone's own onset at sample 0 is broadband too: the first 20 ms are left out.
        const auto settled = (int) (0.02 * rate);
        EXPECT_LT (largestStep (output, settled), 1.25f * steadyStep);
        EXPECT_LT (loudestBurstAbove4kHzDb (output, rate, settled), -90.0);
    }
}

#include "tests/support/AudioTestSignals.h"
#include "tests/support/TestHelpers.h"

#include "processor/stages/SpatialEffect.h"

#include <gtest/gtest.h>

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

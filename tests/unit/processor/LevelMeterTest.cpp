/*
 * Checks a meter that moves once per block towards the block's RMS, by one factor when rising and
 * another when falling, and reports the result times 5.5. The tests pass blocks through feed and
 * compare the readings with the closed form of that smoothing. A reading depends on the blocks
 * before it, so the order of the feeds matters.
 */
#include "tests/support/AudioTestSignals.h"

#include "processor/stages/LevelMeter.h"

#include <gtest/gtest.h>

using namespace audio_test_signals;

namespace
{
juce::AudioBuffer<float> constant (int channels, int samples, float left, float right)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    juce::FloatVectorOperations::fill (buffer.getWritePointer (0), left, samples);
    if (channels > 1)
        juce::FloatVectorOperations::fill (buffer.getWritePointer (1), right, samples);
    return buffer;
}

/** One block through the meter; left and right receive its two values. */
void feed (LevelMeter& meter, const juce::AudioBuffer<float>& buffer, float& left, float& right)
{
    meter.process (juce::dsp::AudioBlock<const float> (buffer));
    left = meter.getLeftValue();
    right = meter.getRightValue();
}
} // namespace

TEST (LevelMeter, RisesAndFallsWithItsTwoTimeConstants)
{
    LevelMeter meter;
    float left = 0.0f, right = 0.0f;

    // A constant of RMS 0.1 on the left, 0.05 on the right, from silence.
    const auto loud = constant (2, 512, 0.1f, -0.05f);
    for (int k = 1; k <= 120; ++k)
    {
        feed (meter, loud, left, right);
        // After k equal blocks the share of the way still to go is 0.958821177 to the power k, so
        // the first block reads 0.55 * 0.0412 = 0.0226.
        ASSERT_NEAR (left, 5.5 * 0.1 * (1.0 - std::pow (0.958821177, k)), 2.0e-5) << k;
        ASSERT_NEAR (right, 5.5 * 0.05 * (1.0 - std::pow (0.958821177, k)), 2.0e-5) << k;
    }

    // About 55 blocks to reach 90 %.
    LevelMeter fresh;
    int blocks = 0;
    // The first feed comes before the check because left still holds about 0.55 from the loop
    // above, which would end the count at 0.
    do
    {
        feed (fresh, loud, left, right);
        ++blocks;
    } while (left < 0.9f * 5.5f * 0.1f);
    EXPECT_EQ (blocks, 55);

    // Taken back to plain RMS, as the expected value below applies the 5.5 itself.
    const auto start = fresh.getLeftValue() / LevelMeter::meterScale;
    const auto quiet = constant (2, 512, 0.0f, 0.0f);
    for (int k = 1; k <= 60; ++k)
    {
        feed (fresh, quiet, left, right);
        ASSERT_NEAR (left, 5.5 * start * std::pow (0.955914974, k), 2.0e-5) << k;
    }
}

TEST (LevelMeter, FullScaleSinePinsTheNeedle)
{
    LevelMeter meter;
    float left = 0.0f, right = 0.0f;
    // 480 samples are ten whole periods, so each block has an RMS of 0.7071, and 5.5 * 0.7071
    // gives 3.89.
    const auto tone = sine (2, 480, 1000.0, 48000.0, 1.0f);

    for (int k = 0; k < 600; ++k)
        feed (meter, tone, left, right);

    EXPECT_NEAR (left, 3.89f, 0.01f);
    EXPECT_EQ (left, right);
}

TEST (LevelMeter, MonoRightFollowsLeftAndEmptyOrClearedBlocksFall)
{
    LevelMeter meter;
    float left = 0.0f, right = 0.0f;

    for (int k = 0; k < 10; ++k)
    {
        feed (meter, constant (1, 64, 0.2f, 0.0f), left, right);
        ASSERT_EQ (left, right);
    }

    juce::AudioBuffer<float> cleared (2, 64);
    cleared.clear();
    juce::AudioBuffer<float> empty (2, 0);
    juce::AudioBuffer<float> noChannels (0, 64);

    // Each buffer must cost one step of the fall, starting from where the previous one left the
    // meter.
    for (const auto* buffer : {&cleared, &empty, &noChannels})
    {
        const auto before = meter.getLeftValue();
        feed (meter, *buffer, left, right);
        EXPECT_FLOAT_EQ (left, before * 0.955914974f);
    }
}

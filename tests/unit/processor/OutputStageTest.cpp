/*
 * Sends sines, impulses and silence through OutputStage block by block and checks how the dry copy
 * is delayed, what the enhancer adds, how the level gains combine and how the dry mix blends. A
 * rig owns one stage, packs the processed and dry signals into a four-channel buffer and applies
 * its settings again at each block. The stage keeps its state between runs, so a second run on a
 * rig continues the first. Steady-state checks wait until the gain ramps have ended.
 */
#include "tests/support/AudioTestSignals.h"

#include "processor/stages/OutputStage.h"

#include <gtest/gtest.h>

using namespace audio_test_signals;

namespace
{
// With these defaults the processed signal passes at unity once the level ramp is over: the level
// test leaves bias at 1 and enhancer at 0 and expects just the gain of the two decibel values.
struct Settings
{
    float enhancer = 0.0f, bias = 1.0f, outputLevelDb = 0.0f, outputTrimDb = 0.0f, dryMix = 1.0f;
};

/** A prepared stage that feeds "processed" and "dry" signals through in blocks. */
class OutputStageRig
{
public:
    OutputStageRig (double rateToUse, int blockSizeToUse, int latencyToUse, Settings settingsToUse)
        : rate (rateToUse)
        , blockSize (blockSizeToUse)
        , latency (latencyToUse)
        , settings (settingsToUse)
    {
        // Set before prepare so that the stage begins at this mix. With a mix of 0 the aligned
        // input is expected unchanged from sample 39 on, which a 0.1 s ramp from another value
        // would spoil.
        stage.setDryMix (settings.dryMix);
        stage.prepare ({rate, (juce::uint32) blockSize, 2});
    }

    /** Runs the stereo "processed" signal through the stage with the stereo "dry" one as the
        block as it arrived, and returns the output.
    */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& processed,
                                  const juce::AudioBuffer<float>& dry)
    {
        // Both signals travel in one four-channel signal: processed in 0 and 1, dry in 2 and 3.
        juce::AudioBuffer<float> both (4, processed.getNumSamples());
        for (int c = 0; c < 2; ++c)
        {
            both.copyFrom (c, 0, processed, c, 0, processed.getNumSamples());
            both.copyFrom (c + 2, 0, dry, c, 0, processed.getNumSamples());
        }

        const auto result =
            processInBlocks (std::move (both),
                             blockSize,
                             [&] (auto& buffer)
                             {
                                 juce::dsp::AudioBlock<float> block (buffer);
                                 // Reading the settings inside the callback lets a test alter
                                 // rig.settings between two runs and have the change reach the
                                 // stage with the next block.
                                 stage.setEnhancer (settings.enhancer);
                                 stage.setBias (settings.bias);
                                 stage.setOutputLevelDecibels (settings.outputLevelDb);
                                 stage.setOutputTrimDecibels (settings.outputTrimDb);
                                 stage.setDryMix (settings.dryMix);
                                 stage.captureDry (block.getSubsetChannelBlock (2, 2));
                                 stage.setDryDelay (latency);
                                 auto processedBlock = block.getSubsetChannelBlock (0, 2);
                                 stage.process (juce::dsp::ProcessContextReplacing<float> (processedBlock));
                             });

        juce::AudioBuffer<float> out (2, processed.getNumSamples());
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, 0, result, c, 0, processed.getNumSamples());

        return out;
    }

    double rate;
    int blockSize, latency;
    Settings settings;
    OutputStage stage;
};

// JUCE leaves the samples of a buffer constructed from sizes undefined, so a caller clears the
// result before using it.
juce::AudioBuffer<float> silence (int length)
{
    return juce::AudioBuffer<float> (2, length);
}

juce::AudioBuffer<float> withImpulseAt (int length, int position)
{
    auto buffer = silence (length);
    buffer.clear();
    // Opposite signs on the two channels make a swap or a mono sum visible, which equal impulses
    // would hide.
    buffer.setSample (0, position, 1.0f);
    buffer.setSample (1, position, -1.0f);
    return buffer;
}
} // namespace

// The processed signal is zero and the enhancer stands at 0.5, so the output is the delayed dry
// impulse alone, scaled by 0.5 and by the shelf. In the first case sample 19200 starts a block of
// 64, the impulse sits at offset 62, and with a latency of 4 it must come out at offset 2 of the
// next block.
TEST (DryPath, DryCopyArrivesDelayedByTheLatencyAcrossBlocks)
{
    struct Case
    {
        int latency, blockSize, impulseAt;
    };

    // Impulses near the end of a block show the delay carrying over the block boundary.
    const Case cases[] = {{4, 64, 19200 + 62}, {39, 64, 19200 + 30}, {39, 512, 19200 + 500}, {4, 1, 19200}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("latency " + juce::String (c.latency) + ", blocks of " + juce::String (c.blockSize));
        Settings settings;
        settings.enhancer = 0.5f;
        OutputStageRig rig (48000.0, c.blockSize, c.latency, settings);

        const auto length = 19200 + 640;
        auto processed = silence (length);
        processed.clear();
        const auto out = rig.run (processed, withImpulseAt (length, c.impulseAt));

        // The gains have settled after 0.4 s; the shelf's first tap scales the arriving impulse.
        const auto shelfB0 = juce::dsp::IIR::Coefficients<float>::makeHighShelf (
                                 48000.0, 8000.0f, 0.54f, OutputStage::enhancerShelfGain (0.5f))
                                 ->coefficients[0];
        for (int i = 19200; i < c.impulseAt + c.latency; ++i)
            ASSERT_EQ (out.getSample (0, i), 0.0f) << i;

        // A second-order filter at rest answers an impulse first with b0 times its height, and
        // JUCE stores b0 at index 0, already divided by a0.
        EXPECT_NEAR (out.getSample (0, c.impulseAt + c.latency), 0.5f * shelfB0, 1.0e-6f);
        EXPECT_NEAR (out.getSample (1, c.impulseAt + c.latency), -0.5f * shelfB0, 1.0e-6f);
    }
}

// A leak of the 440 Hz dry tone would exceed the 2.0e-6 tolerance by far, and 15 kHz lies above
// the 8 kHz shelf frequency, where a shelf that is not flat would show.
TEST (DryPath, EnhancerZeroAddsNoDryAndLeavesTheShelfFlat)
{
    const auto rate = 48000.0;
    const auto length = 24000;
    Settings settings;
    settings.bias = 1.53f;
    OutputStageRig rig (rate, 512, 4, settings);

    const auto processed = sine (2, length, 15000.0, rate, 0.3f);
    const auto out = rig.run (processed, sine (2, length, 440.0, rate, 0.9f));

    const auto compensation = OutputStage::biasCompensation (1.53f);
    EXPECT_NEAR (compensation, 0.74253, 1.0e-4);

    for (int i = 14400; i < length; ++i) // after the 0.3 s ramp of the output level
        ASSERT_NEAR (out.getSample (0, i), compensation * processed.getSample (0, i), 2.0e-6f) << i;
}

// The two rigs differ in the enhancer alone, so dividing their levels cancels the other gains, and
// the silent dry input keeps the added copy out of the ratio. 2.279 dB is a factor of 10^(2.279 /
// 20) = 1.3, the gain handed to the textbook formula.
TEST (DryPath, EnhancerShelfLiftsTheTopOctavesByUpToTwoPointTwoEightDb)
{
    const auto rate = 48000.0;
    const auto length = 24000;
    // The tail starts at sample 14400, where the 0.3 s level ramp ends, and holds whole cycles of
    // each frequency, for example 40 at 200 Hz.
    const auto tail = 9600;
    EXPECT_NEAR (gainToDb (OutputStage::enhancerShelfGain (0.5f)), 2.279, 0.002);

    for (const auto frequency : {200.0, 8000.0, 16000.0, 21000.0})
    {
        SCOPED_TRACE (frequency);
        const auto processed = sine (2, length, frequency, rate, 0.3f);
        auto noDry = silence (length);
        noDry.clear();

        Settings flat, lifted;
        lifted.enhancer = 0.5f;
        OutputStageRig flatRig (rate, 512, 4, flat), liftedRig (rate, 512, 4, lifted);
        const auto reference = flatRig.run (processed, noDry);
        const auto output = liftedRig.run (processed, noDry);

        const auto measured = rms (output, 0, length - tail, tail) / rms (reference, 0, length - tail, tail);
        EXPECT_NEAR (measured, cookbookHighShelfMagnitude (frequency, 8000.0, 0.54, 1.3, rate), 1.0e-3);
    }
}

TEST (OutputGains, OutputLevelIncludesTheModelTrimAndOutputAdjFollows)
{
    struct Case
    {
        float outputLevelDb, outputTrimDb;
    };

    // -10 dB Output with the trim of tape 1, tone 1; the extremes of both knobs; the -100 dB floor.
    const Case cases[] = {
        {-10.0f - 1.37266f, 0.0f}, {10.0f + 1.21502f, -12.0f}, {0.0f, 12.0f}, {-100.0f, 0.0f}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.outputLevelDb) + " dB, trim " + juce::String (c.outputTrimDb));
        Settings settings;
        settings.outputLevelDb = c.outputLevelDb;
        settings.outputTrimDb = c.outputTrimDb;
        OutputStageRig rig (48000.0, 256, 4, settings);

        const auto length = 19200; // 0.3 s of ramp, then steady
        const auto processed = sine (2, length, 1000.0, 48000.0, 0.1f);
        auto noDry = silence (length);
        noDry.clear();
        const auto out = rig.run (processed, noDry);

        // The two decibel values add up: 11.21502 - 12 = -0.78498 dB gives a gain of about 0.914.
        // At the -100 dB floor the expected gain is a true 0, not the 0.00001 of the formula.
        const auto expected =
            c.outputLevelDb <= -100.0f ? 0.0 : std::pow (10.0, (c.outputLevelDb + c.outputTrimDb) * 0.05);
        const auto i = length - 7;
        EXPECT_NEAR (
            out.getSample (0, i), expected * processed.getSample (0, i), 1.0e-5 * std::max (1.0, expected));

        // Halfway through the 0.3 s ramp of the output level, the gain is halfway from 0.
        const auto halfway = 7200;
        const auto trimGain = std::pow (10.0, c.outputTrimDb * 0.05);
        const auto levelGain = c.outputLevelDb <= -100.0f ? 0.0 : std::pow (10.0, c.outputLevelDb * 0.05);
        EXPECT_NEAR (out.getSample (0, halfway),
                     0.5 * levelGain * trimGain * processed.getSample (0, halfway),
                     1.0e-4 * std::max (1.0, expected));
    }
}

// The dry signal must appear exactly from sample 39 on, while the output level is still ramping up
// from 0, so the dry side of the mix has to bypass the level gains. Blocks of 333 do not divide
// the length of 9600.
TEST (DryMix, ZeroGivesTheAlignedInputHalfGivesTheAverage)
{
    const auto rate = 48000.0;
    const auto length = 9600;
    const auto processed = sine (2, length, 3000.0, rate, 0.2f);
    const auto dry = sine (2, length, 700.0, rate, 0.5f);

    Settings full, none, half;
    none.dryMix = 0.0f;
    half.dryMix = 0.5f;
    OutputStageRig fullRig (rate, 333, 39, full), noneRig (rate, 333, 39, none),
        halfRig (rate, 333, 39, half);
    const auto fullOut = fullRig.run (processed, dry);
    const auto noneOut = noneRig.run (processed, dry);
    const auto halfOut = halfRig.run (processed, dry);

    for (int c = 0; c < 2; ++c)
    {
        for (int i = 0; i < 39; ++i)
            ASSERT_EQ (noneOut.getSample (c, i), 0.0f);

        for (int i = 39; i < length; ++i)
        {
            ASSERT_EQ (noneOut.getSample (c, i), dry.getSample (c, i - 39)) << i;
            ASSERT_NEAR (halfOut.getSample (c, i),
                         0.5f * (fullOut.getSample (c, i) + noneOut.getSample (c, i)),
                         1.0e-6f)
                << i;
        }
    }
}

// With a silent processed signal and a constant dry signal of 1, the output equals 1 minus the mix
// and shows the ramp directly.
TEST (DryMix, ChangesRampOverATenthOfASecond)
{
    const auto rate = 48000.0;
    Settings settings;
    OutputStageRig rig (rate, 480, 4, settings);

    const auto length = 9600;
    auto processed = silence (length);
    processed.clear();
    juce::AudioBuffer<float> dry (2, length);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dry.getWritePointer (c), 1.0f, length);

    // The first run fills the delay with ones and leaves the mix at 1, so the second run shows the
    // change alone.
    rig.run (processed, dry);
    rig.settings.dryMix = 0.0f;
    const auto out = rig.run (processed, dry);

    // From 100 % to 0 %: the aligned input comes in linearly over 4800 samples.
    EXPECT_NEAR (out.getSample (0, 2399), 0.5f, 1.0e-3f);
    // Index 2399 is the 2400th step, 2400 / 4800 = 0.5, and index 4799 is the last one; after that
    // the value must be exact.
    EXPECT_NEAR (out.getSample (0, 4799), 1.0f, 1.0e-5f);
    EXPECT_EQ (out.getSample (0, 9000), 1.0f);
}

#include "tests/support/AudioTestSignals.h"

#include "processor/stages/InputConditioner.h"

#include <gtest/gtest.h>

using namespace audio_test_signals;

namespace
{
juce::dsp::ProcessSpec specFor (double rate, int channels, int blockSize = 512)
{
    return {rate, (juce::uint32) blockSize, (juce::uint32) channels};
}

/** Runs a signal through a freshly prepared stage in blocks and returns the output. */
juce::AudioBuffer<float> condition (InputConditioner& stage,
                                    juce::AudioBuffer<float> signal,
                                    float trimDb,
                                    float bias,
                                    float highPassHz,
                                    float lowPassHz,
                                    int blockSize = 512)
{
    stage.setInputTrimDecibels (trimDb);
    stage.setBias (bias);
    stage.setCutoffs (highPassHz, lowPassHz);

    return processInBlocks (std::move (signal),
                            blockSize,
                            [&] (auto& buffer)
                            {
                                juce::dsp::AudioBlock<float> block (buffer);
                                stage.process (juce::dsp::ProcessContextReplacing<float> (block));
                            });
}

/** The bilinear (trapezoidal) first-order responses, prewarped at the cutoff. */
double onePoleRatio (double f, double cutoff, double rate)
{
    return std::tan (juce::MathConstants<double>::pi * f / rate) /
           std::tan (juce::MathConstants<double>::pi * cutoff / rate);
}

double lowPassMagnitude (double f, double cutoff, double rate)
{
    const auto r = onePoleRatio (f, cutoff, rate);
    return 1.0 / std::sqrt (1.0 + r * r);
}

double highPassMagnitude (double f, double cutoff, double rate)
{
    const auto r = onePoleRatio (f, cutoff, rate);
    return r / std::sqrt (1.0 + r * r);
}
} // namespace

TEST (InputConditioning, SettledSineGainIsTrimTimesBiasTimesBothFilters)
{
    struct Case
    {
        double rate, frequency;
        float trimDb, bias, highPassHz, lowPassHz;
        double effectiveLowPassHz; // the cutoff after the limit to 0.49 x the rate
    };

    // The first row is the default setting (Bias 1.53, the live default): about 1.52 x at 1 kHz.
    const Case cases[] = {
        {48000.0, 1000.0, 0.0f, 1.53f, 20.0f, 20000.0f, 20000.0},
        {44100.0, 1000.0, 0.0f, 1.53f, 20.0f, 20000.0f, 20000.0},
        {96000.0, 5000.0, -6.0f, 2.5f, 110.0f, 8000.0f, 8000.0},
        {48000.0, 60.0, 12.0f, 0.1f, 110.0f, 12000.0f, 12000.0},
        {32000.0, 10000.0, 0.0f, 1.0f, 20.0f, 20000.0f, 0.49 * 32000.0},
        {22050.0, 3000.0, 0.0f, 1.0f, 20.0f, 20000.0f, 0.49 * 22050.0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, " + juce::String (c.frequency) + " Hz sine");
        InputConditioner stage;
        stage.prepare (specFor (c.rate, 2));

        const auto seconds = 0.6;
        const auto length = (int) (seconds * c.rate);
        const auto out = condition (
            stage, sine (2, length, c.frequency, c.rate, 0.25f), c.trimDb, c.bias, c.highPassHz, c.lowPassHz);

        const auto expected = juce::Decibels::decibelsToGain (c.trimDb) * c.bias *
                              highPassMagnitude (c.frequency, c.highPassHz, c.rate) *
                              lowPassMagnitude (c.frequency, c.effectiveLowPassHz, c.rate);
        const auto tail = (int) (0.2 * c.rate);

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_NEAR (rms (out, channel, length - tail, tail) / (0.25 / std::sqrt (2.0)),
                         expected,
                         expected * 2.0e-3);
        }

        if (c.rate == 48000.0 && c.bias == 1.53f)
        {
            EXPECT_NEAR (expected, 1.52, 0.01);
        }
    }
}

TEST (InputConditioning, RemovesDcAndStaysStableAtLowRates)
{
    for (const auto rate : {8000.0, 22050.0, 32000.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        InputConditioner stage;
        stage.prepare (specFor (rate, 2));

        const auto length = (int) rate;
        juce::AudioBuffer<float> dc (2, length);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.5f, length);

        // The Low Pass Filter at its top value lies above half of these rates.
        const auto out = condition (stage, dc, 0.0f, 3.0f, 20.0f, 20000.0f);

        ASSERT_TRUE (allFinite (out));
        EXPECT_LT (out.getMagnitude (0, 0, length), 1.6f);
        EXPECT_LT (std::abs (out.getSample (0, length - 1)), 1.0e-4f);
        EXPECT_LT (std::abs (out.getSample (1, length - 1)), 1.0e-4f);
    }
}

TEST (InputConditioning, FiltersChannelsZeroAndOneEachWithItsOwnState)
{
    const auto rate = 48000.0;
    const auto length = 9600; // the gains ramp in over the first 4800 samples
    auto input = sine (3, length, 1000.0, rate, 0.3f);
    for (int i = 0; i < length; ++i)
    {
        input.setSample (1, i, 0.4f); // DC on the right channel
        input.setSample (2, i, 0.4f); // and on a third one
    }

    InputConditioner stereo;
    stereo.prepare (specFor (rate, 3));
    const auto out = condition (stereo, input, 0.0f, 1.0f, 110.0f, 20000.0f);

    // Channel 0 alone through a one-channel stage gives the same samples: the states are separate.
    juce::AudioBuffer<float> left (1, length);
    left.copyFrom (0, 0, input, 0, 0, length);
    InputConditioner mono;
    mono.prepare (specFor (rate, 1));
    const auto monoOut = condition (mono, left, 0.0f, 1.0f, 110.0f, 20000.0f);

    for (int i = 0; i < length; ++i)
        ASSERT_EQ (out.getSample (0, i), monoOut.getSample (0, i)) << i;

    EXPECT_LT (std::abs (out.getSample (1, length - 1)), 1.0e-3f); // filtered: DC removed
    EXPECT_FLOAT_EQ (out.getSample (2, length - 1), 0.4f);         // a third channel only gets the gains
}

TEST (InputConditioning, GainsRampFromTheirLastValueOverATenthOfASecond)
{
    const auto rate = 48000.0;
    const auto length = 8192;
    InputConditioner stage;
    stage.prepare (specFor (rate, 1, length));

    // Two silent blocks at 0 dB settle both gains (0.1 s is 4800 samples) and leave the filters
    // at rest.
    juce::AudioBuffer<float> silence (1, length);
    silence.clear();
    condition (stage, silence, 0.0f, 1.0f, 20.0f, 20000.0f, length);
    condition (stage, silence, 0.0f, 1.0f, 20.0f, 20000.0f, length);

    // Then +12 dB: the trim rises linearly from 0 dB over 4800 samples ahead of the two filters.
    const auto input = sine (1, length, 1000.0, rate, 0.25f);
    const auto out = condition (stage, input, 12.0f, 1.0f, 20.0f, 20000.0f, length);
    const auto target = juce::Decibels::decibelsToGain (12.0f);

    OnePoleTpt highPass, lowPass;
    highPass.prepare (rate, 1);
    lowPass.prepare (rate, 1);
    highPass.setCutoff (20.0f);
    lowPass.setCutoff (20000.0f);

    for (int i = 0; i < length; ++i)
    {
        const auto gain = i < 4800 ? 1.0f + (target - 1.0f) * (float) (i + 1) / 4800.0f : target;
        const auto expected =
            lowPass.processLowPass (0, highPass.processHighPass (0, gain * input.getSample (0, i)));
        ASSERT_NEAR (out.getSample (0, i), expected, 1.0e-4f * target) << i;
    }
}

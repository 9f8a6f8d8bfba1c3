#include "tests/support/AllocationCounter.h"
#include "tests/support/AudioTestSignals.h"
#include "tests/support/TestHelpers.h"

#include "models/RTNeuralLSTM.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <iomanip>
#include <iostream>
#include <sstream>

using namespace audio_test_signals;
using namespace testing_helpers;

namespace
{
/** A model document in the stored format with every weight 0: a pass-through model. */
juce::MemoryBlock zeroWeightDocument()
{
    auto zeros = [] (int count)
    {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add ("0.0");
        return "[" + items.joinIntoString (", ") + "]";
    };

    auto rows = [&] (int count, int width)
    {
        juce::StringArray items;
        for (int i = 0; i < count; ++i)
            items.add (zeros (width));
        return "[" + items.joinIntoString (", ") + "]";
    };

    const auto text =
        "{\"model_data\": {\"model\": \"SimpleRNN\", \"input_size\": 1, \"skip\": 1, \"output_size\": 1, "
        "\"unit_type\": \"LSTM\", \"num_layers\": 1, \"hidden_size\": 40, \"bias_fl\": true}, "
        "\"state_dict\": {\"rec.weight_ih_l0\": " +
        rows (160, 1) + ", \"rec.weight_hh_l0\": " + rows (160, 40) + ", \"rec.bias_ih_l0\": " + zeros (160) +
        ", \"rec.bias_hh_l0\": " + zeros (160) + ", \"lin.weight\": " + rows (1, 40) +
        ", \"lin.bias\": " + zeros (1) + "}}";

    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** Renders a signal through the processor in blocks of the given size (the last one shorter). */
juce::AudioBuffer<float>
render (GuipluginAudioProcessor& processor, juce::AudioBuffer<float> signal, int blockSize)
{
    juce::MidiBuffer midi;
    return processInBlocks (
        std::move (signal), blockSize, [&] (auto& block) { processor.processBlock (block, midi); });
}

void setRaw (GuipluginAudioProcessor& processor, const char* id, float value)
{
    processor.apvts->getRawParameterValue (id)->store (value);
}

int countdownOf (GuipluginAudioProcessor& processor)
{
    return processor.getTapeModels().getSwitchSequence().getSamplesRemaining();
}

/** The recurrent state of the network a model runs. */
std::vector<float> stateOf (const RT_LSTM& model)
{
    const auto& delay = model.inputSize == 1 ? model.getPlainState() : model.getConditionedState();
    std::vector<float> state (delay.getHidden(), delay.getHidden() + lstm::numUnits);
    state.insert (state.end(), delay.getCell(), delay.getCell() + lstm::numUnits);
    return state;
}

/** The delay of out against in, to a fraction of a sample: the peak of their cross-correlation
    over the lags -1 .. 63, refined by a parabola through its three highest values.
*/
double
crossCorrelationDelay (const juce::AudioBuffer<float>& in, const juce::AudioBuffer<float>& out, int from)
{
    constexpr int maximumLag = 63;
    const auto length = in.getNumSamples() - from - maximumLag - 1;
    std::vector<double> sums;

    for (int lag = -2; lag <= maximumLag + 1; ++lag)
    {
        double sum = 0.0;
        for (int i = from; i < from + length; ++i)
            sum += (double) in.getSample (0, i) * out.getSample (0, i + lag);
        sums.push_back (sum);
    }

    const auto peak = (int) (std::max_element (sums.begin() + 1, sums.end() - 1) - sums.begin());
    const auto a = sums[(size_t) peak - 1], b = sums[(size_t) peak], c = sums[(size_t) peak + 1];
    return peak - 2 + 0.5 * (a - c) / (a - 2.0 * b + c);
}

/** Renders a signal at the given rate and mode with Dry Mix at the given percentage, from a fresh
    processor; latency holds what it reported right after prepareToPlay.
*/
juce::AudioBuffer<float>
renderFresh (double rate, bool ultra, float dryMix, const juce::AudioBuffer<float>& input, int& latency)
{
    GuipluginAudioProcessor processor;
    setParameter (processor, ParameterIds::ultraButton, ultra ? 1.0f : 0.0f);
    setParameter (processor, ParameterIds::drymixKnob, dryMix);
    processor.prepareToPlay (rate, 256);
    latency = processor.getLatencySamples();
    return render (processor, input, 256);
}

/** The magnitude in dB of a signal's correlation with the input at frequency f: the DFT of the
    response to an impulse at impulseAt.
*/
double magnitudeDb (const juce::AudioBuffer<float>& response, int impulseAt, double f, double rate)
{
    std::complex<double> sum;
    for (int i = -64; i < 4096 && impulseAt + i < response.getNumSamples(); ++i)
        sum += (double) response.getSample (0, impulseAt + i) * std::polar (1.0, -twoPi * f / rate * i);
    return 20.0 * std::log10 (std::abs (sum));
}
} // namespace

TEST (SignalChain, ReportsTheDelayOfTheProcessedPathAndAlignsTheDryPathToIt)
{
    // The processed path's delay is measured twice, with broadband noise (cross-correlation) and
    // with an impulse (the peak of the response), at a level where the tape model is close to
    // linear; the latency reported after prepareToPlay, before any block, is that delay rounded.
    // At Dry Mix 0 % the output is the input delayed by exactly the latency.
    const double rates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

    for (const auto rate : rates)
    {
        for (const auto ultra : {false, true})
        {
            SCOPED_TRACE (juce::String (rate) + (ultra ? " Hz, Ultra" : " Hz"));
            const auto length = (int) (0.5 * rate);
            const auto settle = length / 2;

            auto noise = noiseBuffer (2, length, 21);
            noise.applyGain (0.05f);
            int latency = -1;
            const auto processed = renderFresh (rate, ultra, 100.0f, noise, latency);
            const auto delay = crossCorrelationDelay (noise, processed, settle);
            EXPECT_EQ (latency, juce::roundToInt (delay)) << "measured " << delay;

            juce::AudioBuffer<float> impulse (2, length);
            impulse.clear();
            impulse.setSample (0, settle, 0.05f);
            impulse.setSample (1, settle, 0.05f);
            int unused = 0;
            const auto response = renderFresh (rate, ultra, 100.0f, impulse, unused);
            int peak = settle;
            for (int i = settle; i < settle + 64; ++i)
                if (std::abs (response.getSample (0, i)) > std::abs (response.getSample (0, peak)))
                    peak = i;
            EXPECT_LE (std::abs (peak - settle - delay), 0.5) << "impulse peak " << peak - settle;

            // Dry Mix 0 %: the aligned input alone, bit for bit.
            const auto dry = renderFresh (rate, ultra, 0.0f, noise, unused);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = latency; i < length; ++i)
                    ASSERT_EQ (dry.getSample (ch, i), noise.getSample (ch, i - latency)) << ch << ", " << i;

            // Dry Mix 50 %: a blend of the processed path and the aligned input. Aligned to within
            // half a sample, the two add without a comb: the blend's magnitude stays within 1.5 dB
            // of the mean of the two parts' magnitudes up to 16 kHz (or 0.42 x the rate), where a
            // misalignment of one sample would cut a notch.
            const auto blend = renderFresh (rate, ultra, 50.0f, impulse, unused);
            double worst = 0.0;
            for (double f = 250.0; f <= juce::jmin (16000.0, 0.42 * rate); f += 250.0)
            {
                const auto wet = std::pow (10.0, magnitudeDb (response, settle, f, rate) / 20.0) / 0.05;
                const auto both = std::pow (10.0, magnitudeDb (blend, settle, f, rate) / 20.0) / 0.05;
                worst = std::min (worst, 20.0 * std::log10 (both / (0.5 * wet + 0.5)));
            }
            EXPECT_GT (worst, -1.5) << "comb of " << worst << " dB";
        }
    }
}

TEST (SignalChain, ModelsRunOversampledBelowEightyEightTwoKilohertz)
{
    struct Case
    {
        double rate;
        bool ultra;
        int channels, factor;
    };

    const Case cases[] = {{44100.0, false, 2, 2},
                          {44100.0, true, 2, 4},
                          {48000.0, false, 2, 2},
                          {48000.0, true, 1, 4},
                          {32000.0, false, 2, 4},
                          {32000.0, true, 2, 8},
                          {22050.0, false, 1, 4},
                          {22050.0, true, 2, 8},
                          {88200.0, true, 2, 1},
                          {96000.0, false, 1, 1},
                          {96000.0, true, 2, 1}};

    juce::MemoryBlock conditioned;
    ASSERT_TRUE (juce::File (VARLOMO_FIXTURES_DIR)
                     .getChildFile ("lstm/conditioned.json")
                     .loadFileAsData (conditioned));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.ultra ? " Hz, Ultra, " : " Hz, ") +
                      juce::String (c.channels) + " channel(s)");
        GuipluginAudioProcessor processor;
        auto& models = processor.getTapeModels();
        models.loadDocument (1, conditioned);
        setParameter (processor, ParameterIds::ultraButton, c.ultra ? 1.0f : 0.0f);
        processor.setPlayConfigDetails (c.channels, c.channels, c.rate, 100);
        processor.prepareToPlay (c.rate, 100);
        ASSERT_GE (models.leftModel (1).inputSize, 2);

        // A conditioned model ramps its control value (Bias) over the samples of one call, so its
        // step shows how many samples it ran: factor x 100. Prepare settled it at the first Bias.
        const auto preparedBias = parameterValue (processor, ParameterIds::driveKnob);
        EXPECT_EQ (models.leftModel (1).lastParam, preparedBias);
        setParameter (processor, ParameterIds::driveKnob, 2.5f);
        const auto bias = parameterValue (processor, ParameterIds::driveKnob);
        ASSERT_NE (bias, preparedBias);

        auto block = noiseBuffer (c.channels, 100);
        juce::MidiBuffer midi;
        processor.processBlock (block, midi);

        EXPECT_FLOAT_EQ (models.leftModel (1).paramStep, (bias - preparedBias) / (float) (100 * c.factor));
        EXPECT_EQ (models.leftModel (1).lastParam, bias);
        // Mono: the left model only.
        EXPECT_EQ (models.rightModel (1).lastParam, c.channels == 2 ? bias : preparedBias);
    }
}

TEST (SignalChain, DryMixBlendsTheChainWithTheAlignedInput)
{
    auto renderWithMix = [] (float mix)
    {
        GuipluginAudioProcessor processor;
        setParameter (processor, ParameterIds::drymixKnob, mix);
        setParameter (processor, ParameterIds::enhanceKnob, 0.3f);
        processor.prepareToPlay (48000.0, 333);
        return render (processor, noiseBuffer (2, 333 * 60, 4), 333);
    };

    const auto full = renderWithMix (100.0f);
    const auto none = renderWithMix (0.0f);
    const auto quarter = renderWithMix (25.0f);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < full.getNumSamples(); ++i)
            ASSERT_NEAR (quarter.getSample (c, i),
                         0.25f * full.getSample (c, i) + 0.75f * none.getSample (c, i),
                         1.0e-5f)
                << i;
}

TEST (SignalChain, PrepareStartsAtRestWithoutSequenceAndRestartsRunTheWholeOne)
{
    GuipluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 128);
    EXPECT_EQ (countdownOf (processor), 0);

    juce::MidiBuffer midi;
    auto block = noiseBuffer (2, 128);

    // The first block of a new instance plays the choice it was prepared with: no sequence.
    processor.processBlock (block, midi);
    EXPECT_EQ (countdownOf (processor), 0);

    // Tape 4, tone 3 chosen while playing, then a new prepare: slot 12 at once, at rest, with no
    // sequence and no further selection.
    setParameter (processor, ParameterIds::tapeKnob, 4.0f);
    setParameter (processor, ParameterIds::toneKnob, 3.0f);
    for (int i = 0; i < 100; ++i)
        processor.processBlock (block, midi);
    EXPECT_EQ (countdownOf (processor), 0);

    processor.prepareToPlay (44100.0, 256);
    auto& models = processor.getTapeModels();
    EXPECT_EQ (countdownOf (processor), 0);

    // At rest: over further silence the model's output stays where it is (to 1e-6), with no
    // step at the first sample as from a cleared state.
    const std::vector<float> fresh (2 * lstm::numUnits, 0.0f);
    const auto settled = stateOf (models.leftModel (12));
    EXPECT_NE (settled, fresh);
    EXPECT_EQ (stateOf (models.rightModel (12)), settled);
    {
        auto copy = models.leftModel (12);
        std::vector<float> silence (4096, 0.0f);
        copy.process (silence.data(), silence.data(), 4096);
        for (const auto sample : silence)
            EXPECT_NEAR (sample, silence.back(), 1.0e-6f);
    }
    const auto slot1Left = stateOf (models.leftModel (1));
    const auto slot1Right = stateOf (models.rightModel (1));

    // A block without samples takes a falling step of the meters and starts nothing.
    const auto meterBefore = processor.levelLeft.meterValue.load();
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (countdownOf (processor), 0);
    EXPECT_FLOAT_EQ (processor.levelLeft.meterValue.load(), meterBefore * 0.955914974f);

    auto larger = noiseBuffer (2, 256);
    processor.processBlock (larger, midi);
    EXPECT_NE (stateOf (models.leftModel (12)), settled);

    // A restart is taken by the next block and runs the whole sequence with slot 12 again.
    const auto& sequence = models.getSwitchSequence();
    const auto total = sequence.getHoldSamples() + sequence.getFadeOutSamples() + sequence.getMuteSamples() +
                       sequence.getFadeInSamples();
    processor.restartModelSwitch();
    processor.processBlock (larger, midi);
    EXPECT_EQ (countdownOf (processor), total - 256);

    for (int i = 0; i < 1000 && countdownOf (processor) > 0; ++i)
        processor.processBlock (larger, midi);

    EXPECT_EQ (countdownOf (processor), 0);
    EXPECT_EQ (stateOf (models.leftModel (1)), slot1Left);
    EXPECT_EQ (stateOf (models.rightModel (1)), slot1Right);
}

TEST (SignalChain, AValueArrivingWithTheFirstBlockPlaysAsIfPrepareHadSeenIt)
{
    // Some hosts deliver values set before activation only with the first block. The output is
    // then the same, sample for sample, as with the value set before prepareToPlay: no switching
    // sequence, no ramp of a gain, no fade into the bypass.
    const std::pair<const char*, float> values[]{
        {ParameterIds::tapeKnob, 3.0f},
        {ParameterIds::toneKnob, 2.0f},
        {ParameterIds::ultraButton, 1.0f},
        {ParameterIds::drymixKnob, 50.0f},
        {ParameterIds::intrimKnob, 6.0f},
        {ParameterIds::powerButton, 0.0f},
    };

    const auto render = [] (const char* id, float value, bool beforePrepare)
    {
        GuipluginAudioProcessor processor;
        if (beforePrepare)
            setParameter (processor, id, value);
        processor.prepareToPlay (48000.0, 512);
        setParameter (processor, id, value);

        auto signal = sine (2, 24 * 512, 220.0, 48000.0, 0.25f);
        juce::MidiBuffer midi;
        for (int start = 0; start < signal.getNumSamples(); start += 512)
        {
            juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, 512);
            processor.processBlock (block, midi);
        }

        EXPECT_EQ (countdownOf (processor), 0);
        return signal;
    };

    for (const auto& [id, value] : values)
    {
        SCOPED_TRACE (id);
        const auto prepared = render (id, value, true);
        const auto arriving = render (id, value, false);
        int mismatches = 0;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < prepared.getNumSamples(); ++i)
                mismatches += arriving.getSample (c, i) != prepared.getSample (c, i) ? 1 : 0;

        EXPECT_EQ (mismatches, 0);
    }
}

namespace
{
/** The level of a mono signal in dB, over windows of 48 samples (1 ms at 48 kHz). */
std::vector<double> windowLevelsDb (const juce::AudioBuffer<float>& signal)
{
    std::vector<double> levels;
    for (int start = 0; start + 48 <= signal.getNumSamples(); start += 48)
        levels.push_back (gainToDb (rms (signal, 0, start, 48)));
    return levels;
}

/** A 1 kHz sine at 48 kHz from t = 0 through a fresh instance, in blocks of the given size, with
    the Enhancer's dry copy, which bypasses the switching envelope, off; at changeAt (a multiple of 4096) the
   tape becomes 2.
*/
juce::AudioBuffer<float> renderSine (int blockSize, int length, int changeAt)
{
    GuipluginAudioProcessor processor;
    setParameter (processor, ParameterIds::enhanceKnob, 0.0f);
    processor.prepareToPlay (48000.0, blockSize);

    auto signal = sine (2, length, 1000.0, 48000.0, 0.25f);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += blockSize)
    {
        if (start == changeAt)
            setParameter (processor, ParameterIds::tapeKnob, 2.0f);

        juce::AudioBuffer<float> block (signal.getArrayOfWritePointers(), 2, start, blockSize);
        processor.processBlock (block, midi);
    }

    return signal;
}
} // namespace

TEST (SignalChain, StartAndTapeSwitchKeepTheirTimingInSamplesAtEveryBlockSize)
{
    constexpr int changeAt = 6 * 4096;
    constexpr int length = 12 * 4096;
    constexpr int window = 48;
    const auto reference = renderSine (64, length, changeAt);

    for (const auto blockSize : {64, 512, 4096})
    {
        SCOPED_TRACE ("block size " + std::to_string (blockSize));
        const auto out = blockSize == 64 ? reference : renderSine (blockSize, length, changeAt);
        const auto levels = windowLevelsDb (out);
        const auto steady = gainToDb (rms (out, 0, changeAt - 4096, 4096));

        // No muted start: within 0.5 dB of the steady level from 20 ms on.
        for (int w = 20; w < (changeAt - 4096) / window; ++w)
            ASSERT_NEAR (levels[(size_t) w], steady, 0.5) << "window at " << w << " ms";

        // The same output as at 64-sample blocks from then on, up to the change: every stage works
        // sample by sample, so only float rounding in block-wise vector code could differ.
        auto difference = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 20 * window; i < changeAt; ++i)
                difference =
                    juce::jmax (difference, std::abs (out.getSample (c, i) - reference.getSample (c, i)));
        EXPECT_LT (difference, 1.0e-5f);

        // The switch: 32 ms hold, a 43 ms fade-out, 43 ms of silence and a 43 ms fade-in, from the
        // block that sees the change, whatever the block size.
        int firstSilent = -1, lastSilent = -1, firstLow = -1, lastLow = -1;
        for (int w = changeAt / window; w < (int) levels.size(); ++w)
        {
            const auto level = levels[(size_t) w] - steady;
            const auto ms = w - changeAt / window;
            if (level < -60.0)
            {
                if (firstSilent < 0)
                    firstSilent = ms;
                lastSilent = ms;
            }
            if (level < -3.0)
            {
                if (firstLow < 0)
                    firstLow = ms;
                lastLow = ms;
            }
        }

        std::cout << "block " << blockSize << ": silent (-60 dB) from " << firstSilent << " to "
                  << lastSilent + 1 << " ms, below -3 dB from " << firstLow << " to " << lastLow + 1
                  << " ms after the change\n";

        // Silence from 75 ms (hold and fade-out) to 118 ms; the 1 ms windows at the edges of the
        // mute straddle the fades. The fade-out crosses -3 dB 12.6 ms in (44.6 ms), the fade-in
        // 30.4 ms in (148.4 ms).
        EXPECT_NEAR (firstSilent, 74, 2);
        EXPECT_NEAR (lastSilent + 1, 118, 2);
        EXPECT_NEAR (firstLow, 44, 2);
        EXPECT_NEAR (lastLow + 1, 149, 2);
    }
}

TEST (SignalChain, TheModelSwapStartsTheSubsonicFilterAfresh)
{
    // Two instances play the same noise; one runs the switching sequence again with the same
    // models. Its models, band limits and compressor see the same audio as the other's, so after
    // the sequence the two differ only because the swap cleared the 20 Hz high-pass, whose
    // settling takes tens of milliseconds.
    constexpr int blockSize = 64;
    GuipluginAudioProcessor restarted, steady;
    juce::MidiBuffer midi;

    for (auto* processor : {&restarted, &steady})
        processor->prepareToPlay (48000.0, blockSize);

    auto play = [&] (int blocks, int seed)
    {
        auto maximumDifference = 0.0f;

        for (int i = 0; i < blocks; ++i)
        {
            auto a = noiseBuffer (2, blockSize, (unsigned) (seed + i));
            auto b = a;
            restarted.processBlock (a, midi);
            steady.processBlock (b, midi);

            for (int c = 0; c < 2; ++c)
                for (int k = 0; k < blockSize; ++k)
                    maximumDifference =
                        juce::jmax (maximumDifference, std::abs (a.getSample (c, k) - b.getSample (c, k)));
        }

        return maximumDifference;
    };

    EXPECT_EQ (play (400, 1), 0.0f); // the start-up sequence and every ramp done, in step

    restarted.restartModelSwitch();
    const auto& sequence = restarted.getTapeModels().getSwitchSequence();
    const auto total = sequence.getHoldSamples() + sequence.getFadeOutSamples() + sequence.getMuteSamples() +
                       sequence.getFadeInSamples();
    play (total / blockSize + 1, 1000);
    // Without the clear the two stay bit-identical. The filter started afresh 86 ms (mute and
    // fade-in) before these blocks, so what is left of its settling is small but far from 0.
    EXPECT_GT (play (4, 2000), 1.0e-5f);
}

TEST (SignalChain, ModelTrimFollowsTapeAndToneInTheOutputLevel)
{
    // With pass-through models in slots 1 and 9 the two settings differ only by their trims.
    auto levelWith = [] (float tone)
    {
        GuipluginAudioProcessor processor;
        const auto passThrough = zeroWeightDocument();
        processor.getTapeModels().loadDocument (1, passThrough);
        processor.getTapeModels().loadDocument (9, passThrough);
        setParameter (processor, ParameterIds::toneKnob, tone);
        setParameter (processor, ParameterIds::outPKnob, -10.0f);
        processor.prepareToPlay (48000.0, 512);

        const auto length = 48000;
        const auto out = render (processor, sine (2, length, 1000.0, 48000.0, 0.1f), 512);
        return rms (out, 0, length - 9600, 9600);
    };

    const auto tone1 = levelWith (1.0f);
    const auto tone3 = levelWith (3.0f);
    EXPECT_NEAR (gainToDb (tone3 / tone1),
                 TapeModelBank::levelTrimDbFor (1, 3) - TapeModelBank::levelTrimDbFor (1, 1),
                 0.01);
}

TEST (SignalChain, PowerOffClearsTheMetersAndPowerOnResumesTheirSmoothing)
{
    GuipluginAudioProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    juce::MidiBuffer midi;

    for (int i = 0; i < 100; ++i)
    {
        auto block = sine (2, 512, 1000.0, 48000.0, 0.05f);
        processor.processBlock (block, midi);
    }

    const auto running = processor.levelLeft.meterValue.load();
    ASSERT_GT (running, 0.1f);
    EXPECT_EQ (processor.levelLeft.spareValue.load(), 0.0f);

    // Power off: the meters read 0 at once; once the fade is over (in the third block) the
    // output is the input delayed by the latency.
    setParameter (processor, ParameterIds::powerButton, 0.0f);
    const auto latency = processor.getLatencySamples();
    ASSERT_GT (latency, 0);
    const auto input = sine (2, 512, 1000.0, 48000.0, 0.05f);

    for (int i = 0; i < 3; ++i)
    {
        auto block = input;
        processor.processBlock (block, midi);

        for (int c = 0; c < 2 && i == 2; ++c)
            for (int n = 0; n < 512; ++n)
                ASSERT_EQ (block.getSample (c, n), input.getSample (c, (n - latency + 512) % 512)) << n;

        for (const auto* level : {&processor.levelLeft, &processor.levelRight})
        {
            EXPECT_EQ (level->meterValue.load(), 0.0f);
            EXPECT_EQ (level->spareValue.load(), 0.0f);
        }
    }

    // Back on: the smoothing continues from where it stopped, not from silence (a fresh start
    // would read about 4 % of the running value).
    setParameter (processor, ParameterIds::powerButton, 1.0f);
    auto block = sine (2, 512, 1000.0, 48000.0, 0.05f);
    processor.processBlock (block, midi);
    EXPECT_NEAR (processor.levelLeft.meterValue.load(), running, 0.1f * running);
}

TEST (SignalChain, MonoRightMeterFollowsLeftAndLowRatesStayFinite)
{
    for (const auto rate : {22050.0, 32000.0, 48000.0})
    {
        SCOPED_TRACE (rate);
        GuipluginAudioProcessor processor;
        processor.setPlayConfigDetails (1, 1, rate, 300);
        processor.prepareToPlay (rate, 300);
        setParameter (processor, ParameterIds::driveKnob, 3.0f);
        setParameter (processor, ParameterIds::ultraButton, 1.0f);
        setParameter (processor, ParameterIds::spatialKnob, 1.0f);
        juce::MidiBuffer midi;

        for (int i = 0; i < 200; ++i)
        {
            auto block = noiseBuffer (1, 300, (unsigned) i);
            processor.processBlock (block, midi);
            ASSERT_TRUE (allFinite (block));
            ASSERT_LT (block.getMagnitude (0, 0, 300), 8.0f);
            ASSERT_EQ (processor.levelRight.meterValue.load(), processor.levelLeft.meterValue.load());
        }
    }
}

TEST (SignalChain, AMonoInstanceSoundsAsEitherSideOfAStereoOne)
{
    // The same signal into a mono instance and on both sides of a stereo one: the stereo models
    // run together (between whole ratios through the kernel's delayed pair), the mono model alone
    // (through its delayed chain), each with its own oversampler channels and state. At the
    // default settings nothing else tells the sides apart, so each side must give the mono
    // output up to the drift that rounding leaves in the cell's long memory: none on the AVX2 and
    // AVX-512 kernels, whose one- and two-chain forms compute the same floats, and up to 2e-3 of
    // the signal over a second on a kernel whose forms sum in different orders. A mono instance
    // that ran its model at another ratio, or from another state, would be off by far more.
    struct Case
    {
        double rate;
        bool ultra;
    };
    // The models start on the fastest kernel again however the test ends.
    const struct RestoreKernel
    {
        RT_LSTM::Kernel kernel = RT_LSTM::getKernel();
        ~RestoreKernel() { RT_LSTM::setKernel (kernel); }
    } restore;
    for (const auto kernel : RT_LSTM::availableKernels())
    {
        SCOPED_TRACE (lstm::kernelName (kernel));
        ASSERT_TRUE (RT_LSTM::setKernel (kernel));
        const auto sameFloats = kernel == RT_LSTM::Kernel::avx512 || kernel == RT_LSTM::Kernel::avx2Fma;
        const auto tolerance = sameFloats ? 0.0 : 2.0e-3;
        for (const auto& c :
             {Case{44100.0, false}, Case{48000.0, false}, Case{48000.0, true}, Case{96000.0, false}})
        {
            SCOPED_TRACE (::testing::Message() << c.rate << " Hz, Ultra " << c.ultra);
            const auto length = (int) c.rate;
            const auto mono = noiseBuffer (1, length, 7);
            juce::AudioBuffer<float> stereo (2, length);
            for (int channel = 0; channel < 2; ++channel)
                stereo.copyFrom (channel, 0, mono, 0, 0, length);

            const auto run = [&c] (juce::AudioBuffer<float> signal)
            {
                GuipluginAudioProcessor processor;
                const auto channels = signal.getNumChannels();
                processor.setPlayConfigDetails (channels, channels, c.rate, 300);
                setParameter (processor, ParameterIds::ultraButton, c.ultra ? 1.0f : 0.0f);
                processor.prepareToPlay (c.rate, 300);
                return render (processor, std::move (signal), 300);
            };
            const auto monoOut = run (mono);
            const auto stereoOut = run (stereo);

            for (int channel = 0; channel < 2; ++channel)
            {
                double difference = 0.0, power = 0.0;
                for (int i = 0; i < length; ++i)
                {
                    difference +=
                        std::pow ((double) stereoOut.getSample (channel, i) - monoOut.getSample (0, i), 2.0);
                    power += std::pow ((double) monoOut.getSample (0, i), 2.0);
                }
                ASSERT_GT (power, 0.0);
                EXPECT_LE (std::sqrt (difference / power), tolerance) << "channel " << channel;
            }
        }
    }
}

//==============================================================================
TEST (SignalChain, EachSlotKeepsTheLevelOfSineAndPinkNoiseForAnyBlockSize)
{
    ASSERT_EQ (ModelLibrary::embedded()->size(), TapeModelBank::numSlots)
        << "the build must embed all sixteen slot documents";

    const auto rate = 48000.0;
    const auto inputRms = (float) juce::Decibels::decibelsToGain (-18.0);
    const auto measureSamples = (int) (0.5 * rate);
    const int blockSizes[] = {1, 64, 333, 512, 4096};

    struct Signal
    {
        const char* name;
        juce::AudioBuffer<float> (*make) (int length, float level);
    };

    const Signal signals[] = {
        {"sine 1 kHz",
         [] (int length, float level)
         { return sine (2, length, 1000.0, 48000.0, level * std::sqrt (2.0f)); }},
        {"pink noise 20 Hz .. 20 kHz",
         [] (int length, float level) { return pinkNoise (2, length, level, 48000.0, 9); }},
    };

    std::ostringstream table;
    table << "\nslot tape tone  trim dB | output - input in dB (worse channel) at block sizes 1 64 333 512 "
             "4096\n";

    // One instance for all runs: each prepare makes the slot active with fresh recurrent state.
    GuipluginAudioProcessor processor;

    for (int tone = 1; tone <= 4; ++tone)
    {
        for (int tape = 1; tape <= 4; ++tape)
        {
            const auto slot = TapeModelBank::tapeModelSlot (tape, tone);
            setParameter (processor, ParameterIds::tapeKnob, (float) tape);
            setParameter (processor, ParameterIds::toneKnob, (float) tone);
            table << std::setw (4) << slot << std::setw (5) << tape << std::setw (5) << tone << std::setw (9)
                  << std::fixed << std::setprecision (2) << TapeModelBank::levelTrimDbFor (tape, tone)
                  << " |";

            for (const auto& signal : signals)
            {
                table << " " << signal.name << ":";

                for (const auto blockSize : blockSizes)
                {
                    SCOPED_TRACE ("slot " + juce::String (slot) + ", " + signal.name + ", blocks of " +
                                  juce::String (blockSize));
                    processor.prepareToPlay (rate, blockSize);

                    // Fifteen blocks of switching sequence and the 0.3 s output ramp, then the measurement.
                    const auto settle = 15 * blockSize + (int) (0.5 * rate);
                    const auto input = signal.make (settle + measureSamples, inputRms);
                    const auto out = render (processor, input, blockSize);
                    ASSERT_TRUE (allFinite (out));

                    double worst = 0.0;
                    for (int c = 0; c < 2; ++c)
                    {
                        const auto db = gainToDb (rms (out, c, settle, measureSamples) /
                                                  rms (input, c, settle, measureSamples));
                        EXPECT_NEAR (db, 0.0, 1.5) << "channel " << c;
                        worst = std::abs (db) > std::abs (worst) ? db : worst;
                    }

                    table << " " << std::showpos << std::setprecision (2) << worst << std::noshowpos;
                }
            }

            table << "\n";
        }
    }

    std::cout << table.str();
}

//==============================================================================
TEST (SignalChain, AudioThreadAllocatesNothingAfterPrepare)
{
    struct Scenario
    {
        double rate;
        int maximumBlockSize;
    };

    // 44.1 kHz runs the models with an interpolated state delay, Ultra Mode at 48 kHz and 192 kHz
    // with two exact chains, 176.4 kHz interpolated above the training rate, and 32 kHz
    // oversampled four and eight times.
    for (const auto& scenario : {Scenario{48000.0, 512},
                                 Scenario{44100.0, 333},
                                 Scenario{96000.0, 1024},
                                 Scenario{176400.0, 700},
                                 Scenario{192000.0, 256},
                                 Scenario{32000.0, 160}})
    {
        SCOPED_TRACE (scenario.rate);
        GuipluginAudioProcessor processor;
        processor.prepareToPlay (scenario.rate, scenario.maximumBlockSize);

        juce::Random random (17);
        juce::AudioBuffer<float> buffer (2, scenario.maximumBlockSize);
        juce::MidiBuffer midi;
        std::size_t allocations = 0, deallocations = 0;

        for (int block = 0; block < 3000; ++block)
        {
            // Parameter changes arrive between blocks through the atomics, as from a host thread.
            if (block % 7 == 0)
            {
                setRaw (processor, ParameterIds::intrimKnob, random.nextFloat() * 24.0f - 12.0f);
                setRaw (processor, ParameterIds::driveKnob, 0.1f + random.nextFloat() * 2.9f);
                setRaw (processor, ParameterIds::outPKnob, random.nextFloat() * 20.0f - 10.0f);
                setRaw (processor, ParameterIds::enhanceKnob, random.nextFloat() * 0.5f);
                setRaw (processor, ParameterIds::ceilingKnob, random.nextFloat() * 24.0f - 12.0f);
                setRaw (processor, ParameterIds::spatialKnob, random.nextFloat() * 2.0f - 1.0f);
                setRaw (processor, ParameterIds::lpKnob, 8000.0f + random.nextFloat() * 12000.0f);
                setRaw (processor, ParameterIds::hpKnob, 20.0f + random.nextFloat() * 90.0f);
                setRaw (processor,
                        ParameterIds::drymixKnob,
                        random.nextBool() ? 100.0f : random.nextFloat() * 100.0f);
                setRaw (processor, ParameterIds::outtrimKnob, random.nextFloat() * 24.0f - 12.0f);
            }

            if (block % 40 == 0)
            {
                setRaw (processor, ParameterIds::tapeKnob, (float) (1 + random.nextInt (4)));
                setRaw (processor, ParameterIds::toneKnob, (float) (1 + random.nextInt (4)));
            }

            if (block % 97 == 0)
                setRaw (processor, ParameterIds::ultraButton, random.nextBool() ? 1.0f : 0.0f);

            if (block % 151 == 0)
                setRaw (processor, ParameterIds::powerButton, block % 302 == 0 ? 0.0f : 1.0f);

            if (block % 211 == 0)
                processor.restartModelSwitch();

            const auto length = block % 5 == 0 ? scenario.maximumBlockSize
                                               : random.nextInt ({0, scenario.maximumBlockSize + 1});
            buffer.setSize (2, length, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < length; ++i)
                    buffer.setSample (c, i, random.nextFloat() - 0.5f);

            // operator new and the C functions alike (the framework's buffers allocate through those).
            // The host's bypass comes and goes as well, in stretches, so that fades run to the end.
            const auto hostBypassed = (block / 113) % 3 == 1;
            AllocationCounter counter;
            if (hostBypassed)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);
            allocations += counter.allocations();
            deallocations += counter.deallocations();
        }

        EXPECT_EQ (allocations, 0u);
        EXPECT_EQ (deallocations, 0u);
    }
}

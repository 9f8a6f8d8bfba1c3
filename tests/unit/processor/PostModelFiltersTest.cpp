/*
 * Renders steady sines through PostModelFilters and compares the level of the settled tail with
 * known gains, covering the compressor, the bias shelf, DC removal and the ultrasonic cutoff. A
 * filter object is prepared and given its settings first, then a signal is run through it in
 * blocks. Each measurement uses a fresh object, so no filter or envelope state leaks from one
 * rendering into the next.
 */
#include "tests/support/AudioTestSignals.h"

#include "processor/stages/PostModelFilters.h"

#include <gtest/gtest.h>

using namespace audio_test_signals;

namespace
{
juce::AudioBuffer<float>
runFilters (PostModelFilters& filters, juce::AudioBuffer<float> signal, int blockSize = 512)
{
    // The last block may be shorter: 24000 samples make 46 blocks of 512 and one of 448. blockSize
    // must stay within the 512 samples that prepared() announces.
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        juce::dsp::AudioBlock<float> block (signal);
        auto slice = block.getSubBlock ((size_t) start, (size_t) length);
        filters.process (juce::dsp::ProcessContextReplacing<float> (slice));
    }

    return signal;
}

// Returns the caller's own object, so the call can be nested in runFilters; the object must
// outlive that use.
PostModelFilters& prepared (PostModelFilters& filters, double rate, float bias, int tape, float headroomDb)
{
    filters.prepare ({rate, 512, 2});
    filters.setBiasShelf (bias, tape);
    filters.setHeadroomDecibels (headroomDb);
    return filters;
}

double peakDb (const juce::AudioBuffer<float>& buffer, int start, int length)
{
    return gainToDb (buffer.getMagnitude (0, start, length));
}
} // namespace

TEST (PostModelFilters, CompressorLeavesFullScaleAloneAtPlusTwelveAndSettlesNearMinusTenPointEight)
{
    const auto rate = 48000.0;
    const auto length = 24000;
    const auto input = sine (2, length, 1000.0, rate, 1.0f);
    const auto tail = 4800;

    // Bias 0.1 keeps the 3 kHz shelf practically flat (+0.09 dB), so the level at 1 kHz is the
    // compressor's doing.
    PostModelFilters open;
    const auto unchanged = runFilters (prepared (open, rate, 0.1f, 1, 12.0f), input);
    EXPECT_NEAR (peakDb (unchanged, length - tail, tail), 0.0, 0.1);

    PostModelFilters squeezed;
    // A full-scale tone lies 12 dB above a headroom of -12 dB, and about 1.2 dB of that excess
    // remains after compression. The measured tail starts 0.4 s in, when the envelope has settled.
    const auto limited = runFilters (prepared (squeezed, rate, 0.1f, 1, -12.0f), input);
    EXPECT_NEAR (peakDb (limited, length - tail, tail), -10.8, 0.25);
}

TEST (PostModelFilters, BiasShelfHeightFollowsBiasAndTape)
{
    struct Case
    {
        float bias;
        int tape;
        float expectedGain;
    };

    // The expected gains fit 1 + 0.107817 * bias for tapes 1 to 3, and tape 4 adds bias / 15: at a
    // bias of 3 that is 1.32345 + 0.2 = 1.52345.
    const Case cases[] = {
        {1.5262f, 1, 1.16455f},
        {1.5262f, 3, 1.16455f},
        {1.5262f, 4, 1.2663f},
        {3.0f, 2, 1.32345f},
        {3.0f, 4, 1.52345f},
        {0.1f, 1, 1.0107817f},
    };

    const auto rate = 96000.0;
    const auto frequency = 12000.0; // on the shelf's plateau, below the 20 kHz band limit
    const auto length = 19200;
    const auto input = sine (1, length, frequency, rate, 0.1f);
    const auto tail = 9600;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bias) + ", tape " + juce::String (c.tape));
        EXPECT_NEAR (PostModelFilters::biasShelfGain (c.bias, c.tape), c.expectedGain, 2.0e-5f);

        // The rendered shelf against the textbook design, with the band limits measured apart.
        PostModelFilters flat, shelved;
        const auto reference = runFilters (prepared (flat, rate, 0.0f, 1, 12.0f), input);
        const auto output = runFilters (prepared (shelved, rate, c.bias, c.tape, 12.0f), input);

        const auto measured = rms (output, 0, length - tail, tail) / rms (reference, 0, length - tail, tail);
        EXPECT_NEAR (
            measured, cookbookHighShelfMagnitude (frequency, 3000.0, 0.4, c.expectedGain, rate), 1.0e-3);
    }

    EXPECT_NEAR (gainToDb (PostModelFilters::biasShelfGain (0.1f, 1)), 0.09, 0.005);
}

TEST (PostModelFilters, RemovesDcAndStaysFiniteAtEveryRate)
{
    for (const auto rate : {22050.0, 32000.0, 44100.0, 48000.0, 96000.0})
    {
        SCOPED_TRACE (rate);
        const auto length = (int) rate;
        auto input = sine (2, length, 440.0, rate, 0.2f);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < length; ++i)
                input.getWritePointer (c)[i] += 0.3f;

        PostModelFilters filters;
        const auto out = runFilters (prepared (filters, rate, 1.53f, 1, 12.0f), input);
        ASSERT_TRUE (allFinite (out));

        // Mean over the last 100 ms: the 0.3 offset is gone, the sine stays.
        const auto tail = (int) (0.1 * rate);
        // The tail of 0.1 s holds 44 whole cycles of 440 Hz, so the sine itself averages to zero
        // and the mean shows leftover offset.
        double mean = 0.0;
        for (int i = length - tail; i < length; ++i)
            mean += out.getSample (0, i);
        EXPECT_NEAR (mean / tail, 0.0, 1.0e-3);
        EXPECT_NEAR (rms (out, 1, length - tail, tail), 0.2 / std::sqrt (2.0), 0.02);
    }

    // Both values fit the smaller of 20 kHz and 0.49 times the rate: 0.49 * 44100 = 21609 is above
    // 20000, while 0.49 * 32000 = 15680 is below it.
    EXPECT_FLOAT_EQ (PostModelFilters::ultrasonicCutoff (44100.0), 20000.0f);
    EXPECT_FLOAT_EQ (PostModelFilters::ultrasonicCutoff (32000.0), 15680.0f);
}

/*
 * Feeds known signals through a freshly prepared delay block by block and compares the output with
 * the input shifted by whole samples. Both tests share one runner, which hands the delay to a
 * callback ahead of each block so that the test decides when the delay time changes. Noise checks
 * constant delays, and a sine checks a change in mid-stream, where clicks would show as large
 * steps between neighbouring samples.
 */
#include "processor/stages/CrossfadingDelay.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int maximumDelay = 4800;

/** Two channels of the signal (the second one negated) through a prepared delay in blocks of
    blockSize; before each block, `beforeBlock (delay, blockStart, blockLength)` may set the delay.
*/
template <typename BeforeBlock>
std::vector<float> runDelay (const std::vector<float>& input, int blockSize, BeforeBlock&& beforeBlock)
{
    CrossfadingDelay delay;
    delay.prepare ({rate, (juce::uint32) blockSize, 2}, maximumDelay);

    std::vector<float> output (input.size());
    juce::AudioBuffer<float> buffer (2, blockSize);
    const auto total = (int) input.size();

    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, total - start);
        beforeBlock (delay, start, n);

        for (int i = 0; i < n; ++i)
        {
            buffer.setSample (0, i, input[(size_t) (start + i)]);
            buffer.setSample (1, i, -input[(size_t) (start + i)]);
        }

        // Only the first n samples are passed on: 9000 samples in blocks of 4096 end with a block
        // of 808, and the rest of the buffer still holds old output.
        delay.process (juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n));

        for (int i = 0; i < n; ++i)
        {
            output[(size_t) (start + i)] = buffer.getSample (0, i);
            // Since the second channel's input is the exact negative, any state shared between the
            // channels would break this equality.
            EXPECT_EQ (buffer.getSample (1, i), -buffer.getSample (0, i)) << start + i;
        }
    }

    return output;
}

// The sample at begin serves only as the predecessor of the first one compared; end is exclusive.
float largestStep (const std::vector<float>& signal, size_t begin, size_t end)
{
    float largest = 0.0f;
    for (auto i = begin + 1; i < end; ++i)
        largest = std::max (largest, std::abs (signal[i] - signal[i - 1]));
    return largest;
}
} // namespace

TEST (CrossfadingDelay, GivesTheInputExactlyDelayedAtASteadyDelay)
{
    struct Case
    {
        int delay, blockSize;
    };

    // The last case asks for 4900 samples and expects the prepared maximum of 4800.
    const Case cases[] = {
        {0, 64}, {4, 1}, {39, 64}, {39, 4096}, {maximumDelay, 512}, {maximumDelay + 100, 512}};

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    std::vector<float> input (12000);
    for (auto& x : input)
        x = noise (rng);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("delay " + std::to_string (c.delay) + ", blocks of " + std::to_string (c.blockSize));
        const auto output =
            runDelay (input, c.blockSize, [&] (auto& delay, int, int) { delay.setDelay (c.delay); });
        const auto expectedDelay = juce::jmin (c.delay, maximumDelay);

        // The leading zeros also require the first setDelay to act at once, as a fade from a
        // shorter delay would let input through early.
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ (output[i], i < (size_t) expectedDelay ? 0.0f : input[i - (size_t) expectedDelay]) << i;
    }
}

TEST (CrossfadingDelay, ChangesSmoothlyFromTheSampleAskedForWhateverTheBlockSize)
{
    // 4 -> 39 samples, the change of latency of an Ultra Mode switch at 48 kHz, asked for at sample
    // 3000 (for blocks of 1000 at the end of the block before, carried into the next one). A sine
    // of 220 Hz moved by 35 samples in one sample would step by 0.9 of its peak.
    constexpr int changeAt = 3000, from = 4, to = 39;
    const auto fadeLength = juce::roundToInt (CrossfadingDelay::crossfadeSeconds * rate);

    std::vector<float> input (9000);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) i / rate);

    std::vector<float> reference;

    for (const auto blockSize : {1, 64, 1000, 4096})
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto output = runDelay (input,
                                      blockSize,
                                      [&] (auto& delay, int start, int n)
                                      {
                                          if (start == 0)
                                              delay.setDelay (from);
                                          // True for every block from the change onwards, so the
                                          // same target is requested repeatedly, with offsets that
                                          // become negative. Blocks of 64 first ask at start 2944
                                          // with offset 56; blocks of 1000 ask at start 2000 with
                                          // offset 1000, one past their last sample.
                                          if (start + n >= changeAt)
                                              delay.setDelay (to, changeAt - start);
                                      });

        for (auto i = (size_t) from; i < (size_t) changeAt; ++i)
            ASSERT_EQ (output[i], input[i - from]) << i;

        for (auto i = (size_t) (changeAt + fadeLength); i < input.size(); ++i)
            ASSERT_EQ (output[i], input[i - to]) << i;

        // Measuring from sample 100 skips the onset of the delayed sine. The range below includes
        // the steps into and out of the fade.
        const auto steadyStep = largestStep (output, 100, (size_t) changeAt);
        EXPECT_LT (largestStep (output, (size_t) (changeAt - 1), (size_t) (changeAt + fadeLength + 1)),
                   1.01f * steadyStep);

        // The run with blocks of one sample becomes the reference that the larger sizes must match
        // exactly, fade included.
        if (reference.empty())
            reference = output;
        else
            EXPECT_EQ (output, reference);
    }
}

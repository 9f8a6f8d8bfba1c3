#include "processor/stages/BiquadCascade.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace
{
using Design = juce::dsp::IIR::ArrayCoefficients<float>;
using Duplicator =
    juce::dsp::ProcessorDuplicator<juce::dsp::IIR::Filter<float>, juce::dsp::IIR::Coefficients<float>>;

constexpr double rate = 48000.0;

/** Bursts of noise at very different levels with silence between them, so that the filters'
    state decays through JUCE's snap-to-zero threshold at some block ends.
*/
juce::AudioBuffer<float> bursts (int channels, int length)
{
    juce::AudioBuffer<float> signal (channels, length);
    std::mt19937 random (7);
    std::normal_distribution<float> noise;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            const auto segment = i / 1500;
            const auto level = segment % 3 == 2 ? 0.0f : (segment % 2 == 0 ? 0.5f : 3.0e-7f);
            signal.setSample (ch, i, level * noise (random));
        }
    return signal;
}

/** The shelf gain a block is run with: steps and a stretch of values that change every block. */
float shelfGainOfBlock (int blockIndex)
{
    return blockIndex % 5 == 0 ? 1.0f + 0.1f * (float) (blockIndex % 7) : 1.3f;
}

/** Runs the three filters as JUCE's filters one after another, and as a cascade, over the same
    blocks; in every third block the shelf runs in pieces of 8 samples with a new design per piece,
    as the stages do while a height ramps.
*/
struct Runs
{
    juce::AudioBuffer<float> reference, cascade;
};

Runs runBoth (int channels, int blockSize)
{
    const auto signal = bursts (channels, 24000);
    Runs runs{signal, signal};

    const juce::dsp::ProcessSpec spec{rate, (juce::uint32) blockSize, (juce::uint32) channels};
    Duplicator highPass, lowPass, shelf;
    *highPass.state = Design::makeHighPass (rate, 20.0f);
    *lowPass.state = Design::makeLowPass (rate, 19000.0f);
    *shelf.state = Design::makeHighShelf (rate, 3000.0f, 0.4f, 1.0f);
    for (auto* filter : {&highPass, &lowPass, &shelf})
        filter->prepare (spec);

    BiquadCascade<3> cascade;
    *cascade.coefficients[0] = Design::makeHighPass (rate, 20.0f);
    *cascade.coefficients[1] = Design::makeLowPass (rate, 19000.0f);
    *cascade.coefficients[2] = Design::makeHighShelf (rate, 3000.0f, 0.4f, 1.0f);

    juce::dsp::AudioBlock<float> referenceBlock (runs.reference), cascadeBlock (runs.cascade);
    int blockIndex = 0;
    for (int start = 0; start < signal.getNumSamples(); start += blockSize, ++blockIndex)
    {
        const auto length = (size_t) juce::jmin (blockSize, signal.getNumSamples() - start);
        auto reference = referenceBlock.getSubBlock ((size_t) start, length);
        auto mine = cascadeBlock.getSubBlock ((size_t) start, length);
        const auto gain = shelfGainOfBlock (blockIndex);

        if (blockIndex % 3 != 1)
        {
            *shelf.state = Design::makeHighShelf (rate, 3000.0f, 0.4f, gain);
            *cascade.coefficients[2] = Design::makeHighShelf (rate, 3000.0f, 0.4f, gain);
            for (auto* filter : {&highPass, &lowPass, &shelf})
                filter->process (juce::dsp::ProcessContextReplacing<float> (reference));
            cascade.process (juce::dsp::ProcessContextReplacing<float> (mine));
            continue;
        }

        for (auto* filter : {&highPass, &lowPass})
            filter->process (juce::dsp::ProcessContextReplacing<float> (reference));
        cascade.process<0, 2> (juce::dsp::ProcessContextReplacing<float> (mine));
        for (size_t piece = 0; piece < length; piece += 8)
        {
            const auto pieceLength = juce::jmin ((size_t) 8, length - piece);
            const auto pieceGain = gain + 0.01f * (float) piece;
            *shelf.state = Design::makeHighShelf (rate, 3000.0f, 0.4f, pieceGain);
            *cascade.coefficients[2] = Design::makeHighShelf (rate, 3000.0f, 0.4f, pieceGain);
            auto referencePiece = reference.getSubBlock (piece, pieceLength);
            auto minePiece = mine.getSubBlock (piece, pieceLength);
            shelf.process (juce::dsp::ProcessContextReplacing<float> (referencePiece));
            cascade.process<2, 3> (juce::dsp::ProcessContextReplacing<float> (minePiece));
        }
    }
    return runs;
}

/** The first sample where the two differ in any bit, or -1. */
int firstDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
{
    for (int i = 0; i < a.getNumSamples(); ++i)
        if (std::memcmp (a.getReadPointer (channel) + i, b.getReadPointer (channel) + i, sizeof (float)) != 0)
            return i;
    return -1;
}
} // namespace

TEST (BiquadCascade, GivesJuceFiltersOutputToTheBitForEveryChannelCountAndBlockSize)
{
    for (const auto channels : {1, 2})
        for (const auto blockSize : {1, 7, 64, 333, 512, 4096})
        {
            SCOPED_TRACE (testing::Message() << channels << " channels, blocks of " << blockSize);
            const auto runs = runBoth (channels, blockSize);
            for (int ch = 0; ch < channels; ++ch)
                EXPECT_EQ (firstDifference (runs.reference, runs.cascade, ch), -1) << "channel " << ch;
        }
}

TEST (BiquadCascade, SnapsTheStateAtTheEndOfEveryCallAsJuceDoes)
{
    // A tone that stops: the high-pass rings down, and once its state is below 1e-8 at a block's
    // end it is snapped to zero, so the output is exactly zero from the next block on.
    juce::AudioBuffer<float> signal (1, 4096);
    signal.clear();
    for (int i = 0; i < 256; ++i)
        signal.setSample (0, i, 1.0e-6f * std::sin (0.05f * (float) i));

    BiquadCascade<1> cascade;
    *cascade.coefficients[0] = Design::makeHighPass (rate, 20.0f);
    juce::dsp::AudioBlock<float> block (signal);
    for (size_t start = 0; start < 4096; start += 256)
    {
        auto piece = block.getSubBlock (start, 256);
        cascade.process (juce::dsp::ProcessContextReplacing<float> (piece));
    }

    EXPECT_NE (signal.getSample (0, 300), 0.0f);
    EXPECT_EQ (signal.getSample (0, 4095), 0.0f);
}

TEST (BiquadCascade, ResetClearsOneSectionOrAll)
{
    BiquadCascade<2> cascade;
    *cascade.coefficients[0] = Design::makeHighPass (rate, 20.0f);
    *cascade.coefficients[1] = Design::makeLowPass (rate, 1000.0f);

    const auto impulseResponse = [&cascade]
    {
        juce::AudioBuffer<float> impulse (2, 64);
        impulse.clear();
        impulse.setSample (0, 0, 1.0f);
        impulse.setSample (1, 0, 1.0f);
        juce::dsp::AudioBlock<float> block (impulse);
        cascade.process (juce::dsp::ProcessContextReplacing<float> (block));
        return std::vector<float> (impulse.getReadPointer (1), impulse.getReadPointer (1) + 64);
    };

    const auto fresh = impulseResponse();
    EXPECT_NE (impulseResponse(), fresh); // the first response still rings
    cascade.reset();
    EXPECT_EQ (impulseResponse(), fresh);

    impulseResponse();
    cascade.resetSection (0);
    const auto lowPassStillRinging = impulseResponse();
    EXPECT_NE (lowPassStillRinging, fresh);
    cascade.resetSection (0);
    cascade.resetSection (1);
    EXPECT_EQ (impulseResponse(), fresh);
}

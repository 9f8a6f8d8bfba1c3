/*
 * Delays each channel in place through a ring buffer. process stores every input sample and reads
 * the line at one tap, or at two weighted taps while a crossfade runs; setDelay chooses the taps
 * and rewinds the fade. The channels share one write index and one fade position, so process
 * advances local copies per channel and stores the result once at the end. prepare has to run
 * first, as it sizes the line and the fade.
 */
#include "CrossfadingDelay.h"

#include <cmath>

void CrossfadingDelay::prepare (const juce::dsp::ProcessSpec& spec, int maximumDelaySamples)
{
    maximumDelay = juce::jmax (0, maximumDelaySamples);
    // One slot more than the longest delay, because the current sample is stored before the tap is
    // read. With a maximum of 4 the line has 5 slots, and delay 4 at index 2 wraps from -2 to slot
    // 3, the oldest sample.
    lineLength = maximumDelay + 1;
    line.setSize ((int) spec.numChannels, lineLength);
    fadeLength = juce::jmax (1, juce::roundToInt (crossfadeSeconds * spec.sampleRate));
    reset();
}

void CrossfadingDelay::reset() noexcept
{
    line.clear();
    writeIndex = 0;
    fadePosition = fadeLength;
    fadeStart = 0;
    delaySet = false;
}

void CrossfadingDelay::setDelay (int delaySamples, int fromSample) noexcept
{
    const auto newDelay = juce::jlimit (0, maximumDelay, delaySamples);

    if (!delaySet)
    {
        delay = previousDelay = newDelay;
        fadePosition = fadeLength;
        delaySet = true;
        return;
    }

    // Setting the same delay again leaves a running fade alone, so repeated calls do not restart
    // it.
    if (newDelay == delay)
        return;

    previousDelay = delay;
    delay = newDelay;
    fadePosition = 0;
    fadeStart = juce::jmax (0, fromSample);
}

float CrossfadingDelay::weightAt (int position) const noexcept
{
    // A raised cosine: its slope is zero at both ends, so the crossfade's own spectrum stays
    // narrow. The two taps carry the same signal a few samples apart, so their weights sum to 1.
    const auto phase = juce::MathConstants<float>::pi * (float) position / (float) fadeLength;
    return 0.5f - 0.5f * std::cos (phase);
}

void CrossfadingDelay::process (juce::dsp::AudioBlock<float> block) noexcept
{
    const auto channels = juce::jmin ((int) block.getNumChannels(), line.getNumChannels());
    const auto numSamples = (int) block.getNumSamples();
    const auto tapOf = [this] (int index, int tapDelay)
    {
        const auto at = index - tapDelay;
        return at < 0 ? at + lineLength : at;
    };

    auto endPosition = fadePosition;

    for (int c = 0; c < channels; ++c)
    {
        auto* data = block.getChannelPointer ((size_t) c);
        auto* stored = line.getWritePointer (c);
        auto index = writeIndex;
        auto position = fadePosition;

        for (int i = 0; i < numSamples; ++i)
        {
            // Stored before the read, so that a delay of 0 returns this very sample.
            stored[index] = data[i];

            if (position == fadeLength)
            {
                data[i] = stored[tapOf (index, delay)];
            }
            else
            {
                // Until fadeStart the position stays put, so a new fade plays the old tap alone.
                // Counting before weighting makes the last step land on weight 1: a fade of 4
                // samples would use about 0.15, 0.5, 0.85 and 1.
                if (i >= fadeStart)
                    ++position;

                const auto weight = weightAt (position);
                data[i] = weight * stored[tapOf (index, delay)] +
                          (1.0f - weight) * stored[tapOf (index, previousDelay)];
            }

            if (++index == lineLength)
                index = 0;
        }

        endPosition = position;
    }

    // Without channels the loop above never ran, so the fade advances by arithmetic: from position
    // 0 with fadeStart 100, a block of 256 samples moves it to 156.
    if (channels == 0 && fadePosition < fadeLength)
        endPosition = juce::jmin (fadeLength, fadePosition + juce::jmax (0, numSamples - fadeStart));

    fadePosition = endPosition;
    // A start beyond this block is carried over: 300 becomes 44 after 256 samples.
    fadeStart = juce::jmax (0, fadeStart - numSamples);
    writeIndex = (writeIndex + numSamples) % lineLength;
}

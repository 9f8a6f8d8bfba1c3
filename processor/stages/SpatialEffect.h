#pragma once

#include <juce_dsp/juce_dsp.h>

/** The stereo width stage on channels 0 and 1, controlled by a width w in -1 .. 1.

    Negative w blends both sides toward the mid signal (w = -1 gives mono). Positive w widens:
    each side gets its own low shelf at 150 Hz (+1.5 w dB left, +0.75 w dB right) and its own
    all-pass (800 Hz left, 1 kHz right), plus 0.15 w of the other side low-passed at 2 kHz.
    w = 0 leaves the signal untouched. The filters keep their state while they are not running.
*/
class SpatialEffect
{
public:
    /** Installs second-order designs in the six filters, resets them and sizes the scratch buffer
        for 2 channels of maximumBlockSize samples. Allocates.
    */
    void prepare (double sampleRate, int maximumBlockSize);

    /** Resets the two low shelves. */
    void resetShelves() noexcept;

    /** Processes channels 0 and 1 in place; a buffer with fewer than 2 channels is left alone. */
    void process (juce::AudioBuffer<float>& buffer, float width) noexcept;

    juce::dsp::IIR::Filter<float> spatialShelfLeft;
    juce::dsp::IIR::Filter<float> spatialShelfRight;
    juce::dsp::IIR::Filter<float> spatialAllPassLeft;
    juce::dsp::IIR::Filter<float> spatialAllPassRight;
    juce::dsp::IIR::Filter<float> crossFeedLowPassLeft;
    juce::dsp::IIR::Filter<float> crossFeedLowPassRight;

    juce::AudioBuffer<float> spatialScratch;

private:
    void design (float width) noexcept;

    double sampleRate = 0.0;
};

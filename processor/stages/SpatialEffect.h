#pragma once

#include "BiquadCascade.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

/** The stereo width stage on channels 0 and 1, controlled by a width w in -1 .. 1.

    Negative w blends both sides toward the mid signal (w = -1 gives mono). Positive w widens:
    each side gets its own low shelf at 150 Hz (+1.5 w dB left, +0.75 w dB right) and its own
    all-pass (800 Hz left, 1 kHz right), plus 0.15 w of the other side low-passed at 2 kHz.
    w = 0 leaves the signal untouched.

    The widening filters run on every block, also at w <= 0 (then designed for w = 0), so that
    their state always follows the signal. When w crosses 0 the output crossfades between the
    untouched (or narrowed) signal and the widened one over crossfadeSeconds: the all-pass phase
    turn would otherwise switch on or off in one sample, an audible click.
*/
class SpatialEffect
{
public:
    /** Installs second-order designs in the six filters, resets them and sizes the scratch buffer
        for 2 channels of maximumBlockSize samples. Allocates.
    */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** Resets the six filters. */
    void reset() noexcept;

    /** The width w, limited to -1 .. 1, from the next block on. */
    void setWidth (float newWidth) noexcept { width = juce::jlimit (-1.0f, 1.0f, newWidth); }

    /** Processes channels 0 and 1 in place; a block with fewer than 2 channels is left alone. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    /** The length of the crossfade when the width crosses 0. */
    static constexpr double crossfadeSeconds = 0.01;

    /** After an overflow: the filters' state cannot be read, so all six are reset. */
    void recoverIfNotFinite() noexcept { reset(); }

private:
    void design (float w) noexcept;

    /** The six filters. The cross-feed low-pass "left" filters the right channel for the left
        side, and the other one the left channel for the right side.
    */
    enum Filter
    {
        shelfLeft,
        shelfRight,
        allPassLeft,
        allPassRight,
        crossFeedLeft,
        crossFeedRight,
        numFilters
    };

    std::array<juce::dsp::IIR::Coefficients<float>::Ptr, numFilters> designs;
    /** Each filter's state, run sample by sample as juce::dsp::IIR::Filter::processSample runs it
        (never snapped to zero).
    */
    std::array<BiquadSection::State, numFilters> states{};

    juce::AudioBuffer<float> spatialScratch;

    double sampleRate = 0.0;
    float width = 0.0f;

    /** The widening filters' design, so that a block at w <= 0 designs them only when it changes. */
    float designedWidth = -1.0f;

    /** How much of the widened signal the output holds, 0 .. 1; it ramps by wetStep a sample
        toward 1 while w > 0 and toward 0 otherwise. The first block after a reset starts at
        its target, so that processing starts without a fade.
    */
    float wetAmount = 0.0f;
    /** The cross-feed gain 0.15 w (0 at w <= 0), ramping linearly over crossfadeSeconds. */
    juce::SmoothedValue<float> crossFeedGain;
    float wetStep = 1.0f;
    bool startsAtTarget = true;
};

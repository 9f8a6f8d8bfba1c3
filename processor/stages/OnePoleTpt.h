#pragma once

#include <cstddef>
#include <vector>

/** A first-order filter built on one trapezoidal integrator per channel.

    The same record serves as high-pass (the input minus its one-pole low-pass) and as low-pass.
    The coefficients follow setCutoff, which InputConditioner calls once per block; a cutoff
    change takes effect at the next block, without smoothing.
*/
class OnePoleTpt
{
public:
    /** Sets 1 / sampleRate and gives every channel a zeroed integrator. Allocates: call it from
        prepareToPlay only.
    */
    void prepare (double sampleRate, int numChannels);

    /** Zeroes every channel's integrator. */
    void reset() noexcept;

    /** Recomputes g and h for a cutoff in Hz. Cutoffs are limited to maximumCutoffRatio x the
        sample rate, where the tangent is still finite and positive, so that low sample rates stay
        stable.
    */
    void setCutoff (float cutoffHz) noexcept;

    /** One high-pass sample on channel's integrator: y = h (x - s); s becomes 2 (x - y) - s. */
    float processHighPass (int channel, float x) noexcept
    {
        auto& s = state[(std::size_t) channel];
        const auto y = h * (x - s);
        s = 2.0f * (x - y) - s;
        return y;
    }

    /** One low-pass sample on channel's integrator: z = (g x + s) h; s becomes 2 z - s. */
    float processLowPass (int channel, float x) noexcept
    {
        auto& s = state[(std::size_t) channel];
        const auto z = (g * x + s) * h;
        s = 2.0f * z - s;
        return z;
    }

    /** The number of channels prepared. */
    int getNumChannels() const noexcept { return (int) state.size(); }

    /** False when any channel's integrator holds NaN or infinity. */
    bool hasFiniteState() const noexcept;

    /** The highest cutoff used, as a fraction of the sample rate. It leaves every cutoff up to
        20 kHz unchanged at 44.1 kHz and above.
    */
    static constexpr float maximumCutoffRatio = 0.49f;

private:
    float invSampleRate = 0.0f;
    float maximumCutoffHz = 0.0f;
    float g = 0.0f;
    float h = 1.0f;
    std::vector<float> state;
};

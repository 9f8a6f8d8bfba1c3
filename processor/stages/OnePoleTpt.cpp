/*
 * Sets up the filter's coefficients and integrators; prepare must precede setCutoff, which uses
 * the stored sample rate terms.
 */
#include "OnePoleTpt.h"

#include <algorithm>
#include <cmath>

void OnePoleTpt::prepare (double sampleRate, int numChannels)
{
    invSampleRate = (float) (1.0 / sampleRate);
    maximumCutoffHz = maximumCutoffRatio * (float) sampleRate;
    state.assign ((size_t) std::max (numChannels, 0), 0.0f);
}

void OnePoleTpt::reset() noexcept
{
    std::fill (state.begin(), state.end(), 0.0f);
}

void OnePoleTpt::setCutoff (float cutoffHz) noexcept
{
    constexpr float pi = 3.1415927f;
    // The tangent grows without bound toward half the sample rate, hence the limit: at 44100 Hz it
    // is 21609 Hz.
    g = std::tan (invSampleRate * (std::min (cutoffHz, maximumCutoffHz) * pi));
    h = 1.0f / (1.0f + g);
}

bool OnePoleTpt::hasFiniteState() const noexcept
{
    return std::all_of (state.begin(), state.end(), [] (float s) { return std::isfinite (s); });
}

#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

/** What a switch does to a steady sine: the output is recorded around the moment the switch
    changes and compared with the steady stretch before it.
*/
namespace toggle_measurement
{
/** A 220 Hz sine at -18 dBFS RMS. */
inline float testSine (double sampleRate, long long index)
{
    const auto peak = juce::Decibels::decibelsToGain (-18.0f) * juce::MathConstants<float>::sqrt2;
    return peak * (float) std::sin (juce::MathConstants<double>::twoPi * 220.0 * (double) index / sampleRate);
}

/** The signal above 4 kHz: eight poles of high-pass, more than 200 dB down at 220 Hz. */
inline std::vector<float> above4kHz (const std::vector<float>& signal, double sampleRate)
{
    std::vector<float> result (signal);

    for (int stage = 0; stage < 4; ++stage)
    {
        juce::dsp::IIR::Filter<float> filter (
            juce::dsp::IIR::Coefficients<float>::makeHighPass (sampleRate, 4000.0f, 0.7071f));
        for (auto& sample : result)
            sample = filter.processSample (sample);
    }

    return result;
}

/** The largest step between neighbouring samples in [begin, end). */
inline float largestStep (const std::vector<float>& signal, size_t begin, size_t end)
{
    float largest = 0.0f;
    for (auto i = std::max<size_t> (begin, 1); i < std::min (end, signal.size()); ++i)
        largest = std::max (largest, std::abs (signal[i] - signal[i - 1]));
    return largest;
}

/** The loudest 2.5 ms of [begin, end) as RMS in dBFS. */
inline float loudestWindowDb (const std::vector<float>& signal, size_t begin, size_t end, double sampleRate)
{
    const auto window = (size_t) (0.0025 * sampleRate);
    double loudest = 0.0;

    for (auto start = begin; start + window <= std::min (end, signal.size()); start += window / 4)
    {
        double sum = 0.0;
        for (auto i = start; i < start + window; ++i)
            sum += (double) signal[i] * signal[i];
        loudest = std::max (loudest, sum / (double) window);
    }

    return juce::Decibels::gainToDecibels ((float) std::sqrt (loudest), -200.0f);
}

/** The figures of one switch. */
struct Figures
{
    /** The largest step after the switch over the largest step of the steady stretch. */
    float stepRatio = 0.0f;
    /** The loudest 2.5 ms above 4 kHz after the switch, in dBFS. */
    float burstDb = -200.0f;
    /** The same for the steady stretch. */
    float steadyBurstDb = -200.0f;
};

/** The switch at sample `at`, the steady stretch [steadyBegin, at) and the stretch after the
    switch [at, at + length).
*/
inline Figures measure (const std::vector<float>& output,
                        const std::vector<float>& highBand,
                        size_t steadyBegin,
                        size_t at,
                        size_t length,
                        double sampleRate)
{
    Figures figures;
    figures.stepRatio =
        largestStep (output, at, at + length) / std::max (1.0e-9f, largestStep (output, steadyBegin, at));
    figures.burstDb = loudestWindowDb (highBand, at, at + length, sampleRate);
    figures.steadyBurstDb = loudestWindowDb (highBand, steadyBegin, at, sampleRate);
    return figures;
}

/** The control: the test sine faded out linearly over 10 ms from sample `at`, measured as a
    switch at `at`.
*/
inline Figures linearFadeControl (double sampleRate, size_t at, size_t length)
{
    std::vector<float> signal (at + length);
    const auto fade = 0.01 * sampleRate;

    for (size_t i = 0; i < signal.size(); ++i)
    {
        const auto gain = i < at ? 1.0 : std::max (0.0, 1.0 - (double) (i - at) / fade);
        signal[i] = (float) gain * testSine (sampleRate, (long long) i);
    }

    return measure (signal, above4kHz (signal, sampleRate), at / 2, at, length, sampleRate);
}
} // namespace toggle_measurement

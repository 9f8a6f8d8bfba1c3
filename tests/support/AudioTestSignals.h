#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

/** Test signals and measurements for the signal-chain tests. */
namespace audio_test_signals
{
inline constexpr double twoPi = 6.283185307179586;

/** A sine of the given amplitude, phase 0 at sample 0, on every channel. */
inline juce::AudioBuffer<float>
sine (int channels, int samples, double frequency, double sampleRate, float amplitude)
{
    juce::AudioBuffer<float> buffer (channels, samples);

    for (int i = 0; i < samples; ++i)
    {
        const auto value = amplitude * (float) std::sin (twoPi * frequency * i / sampleRate);

        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, value);
    }

    return buffer;
}

/** Pink noise in the audio band: Kellet's filter on white noise, band-limited to 20 Hz .. 20 kHz
    by fourth-order Butterworth filters, scaled to the given RMS, independent per channel.
*/
inline juce::AudioBuffer<float>
pinkNoise (int channels, int samples, float rms, double sampleRate, unsigned seed = 3)
{
    using Coefficients = juce::dsp::IIR::Coefficients<float>;
    const auto lead = (int) sampleRate; // one second for the band filters to settle, then dropped
    juce::AudioBuffer<float> buffer (channels, samples);
    std::mt19937 rng (seed);
    std::normal_distribution<double> white (0.0, 1.0);

    for (int c = 0; c < channels; ++c)
    {
        juce::dsp::IIR::Filter<float> bands[] = {
            {Coefficients::makeHighPass (sampleRate, 20.0f, 0.5411961f)},
            {Coefficients::makeHighPass (sampleRate, 20.0f, 1.3065630f)},
            {Coefficients::makeLowPass (sampleRate, 20000.0f, 0.5411961f)},
            {Coefficients::makeLowPass (sampleRate, 20000.0f, 1.3065630f)},
        };

        double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
        std::vector<float> values ((size_t) samples);

        for (int i = -lead; i < samples; ++i)
        {
            const auto w = white (rng);
            b0 = 0.99886 * b0 + w * 0.0555179;
            b1 = 0.99332 * b1 + w * 0.0750759;
            b2 = 0.96900 * b2 + w * 0.1538520;
            b3 = 0.86650 * b3 + w * 0.3104856;
            b4 = 0.55000 * b4 + w * 0.5329522;
            b5 = -0.7616 * b5 - w * 0.0168980;
            auto v = (float) (b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362);
            b6 = w * 0.115926;

            for (auto& band : bands)
                v = band.processSample (v);

            if (i >= 0)
            {
                values[(size_t) i] = v;
                sum += (double) v * v;
            }
        }

        const auto scale = rms / std::sqrt (sum / samples);

        for (int i = 0; i < samples; ++i)
            buffer.setSample (c, i, (float) (values[(size_t) i] * scale));
    }

    return buffer;
}

inline double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int length)
{
    double sum = 0.0;

    for (int i = start; i < start + length; ++i)
        sum += (double) buffer.getSample (channel, i) * buffer.getSample (channel, i);

    return std::sqrt (sum / length);
}

inline double gainToDb (double gain)
{
    return 20.0 * std::log10 (gain);
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

/** Magnitude at frequency f of the audio-cookbook high shelf (corner f0, quality q, linear
    gain factor gain), evaluated in double precision from the textbook formulas.
*/
inline double cookbookHighShelfMagnitude (double f, double f0, double q, double gain, double sampleRate)
{
    const auto a = std::sqrt (gain);
    const auto w0 = twoPi * f0 / sampleRate;
    const auto cosW = std::cos (w0);
    const auto beta = std::sqrt (a) * std::sin (w0) / q;

    const double b0 = a * ((a + 1) + (a - 1) * cosW + beta);
    const double b1 = -2 * a * ((a - 1) + (a + 1) * cosW);
    const double b2 = a * ((a + 1) + (a - 1) * cosW - beta);
    const double a0 = (a + 1) - (a - 1) * cosW + beta;
    const double a1 = 2 * ((a - 1) - (a + 1) * cosW);
    const double a2 = (a + 1) - (a - 1) * cosW - beta;

    const auto z1 = std::polar (1.0, -twoPi * f / sampleRate);
    const auto z2 = z1 * z1;
    return std::abs ((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

/** Copies a slice of a long signal into a block buffer. */
inline void
copySlice (const juce::AudioBuffer<float>& source, int start, juce::AudioBuffer<float>& block, int length)
{
    block.setSize (source.getNumChannels(), length, false, false, true);

    for (int c = 0; c < source.getNumChannels(); ++c)
        block.copyFrom (c, 0, source, c, start, length);
}

/** Runs process (block) over the signal in blocks of blockSize samples (the last one
    shorter), in place, and returns the processed signal.
*/
template <class Process>
juce::AudioBuffer<float> processInBlocks (juce::AudioBuffer<float> signal, int blockSize, Process&& process)
{
    juce::AudioBuffer<float> block;

    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        const auto length = juce::jmin (blockSize, signal.getNumSamples() - start);
        copySlice (signal, start, block, length);
        process (block);

        for (int c = 0; c < signal.getNumChannels(); ++c)
            signal.copyFrom (c, start, block, c, 0, length);
    }

    return signal;
}
} // namespace audio_test_signals

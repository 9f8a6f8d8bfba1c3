#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>

/** One second-order section's step as juce::dsp::IIR::Filter takes it (transposed direct form II,
    b0, b1, b2, a1, a2 normalised by a0): the products and sums in JUCE's order, so that the output
    is the same to the bit.
*/
struct BiquadSection
{
    using Coefficients = std::array<float, 5>;
    using State = std::array<float, 2>;

    /** The five values of a second-order design. */
    static Coefficients of (const juce::dsp::IIR::Coefficients<float>& design) noexcept
    {
        jassert (design.getFilterOrder() == 2);
        Coefficients k;
        std::copy (design.getRawCoefficients(), design.getRawCoefficients() + k.size(), k.begin());
        return k;
    }

    /** One sample through the section, its state updated. */
    static float process (const Coefficients& k, State& v, float x) noexcept
    {
        const auto output = (x * k[0]) + v[0];
        v[0] = (x * k[1]) - (output * k[3]) + v[1];
        v[1] = (x * k[2]) - (output * k[4]);
        return output;
    }
};

/** Second-order sections in series on one or two channels, the channels and the sections in lock
    step, sample by sample.

    Each section of each channel computes what juce::dsp::IIR::Filter computes when its block is
    run through the sections one after another: the same products and sums in the same order, and
    the state snapped to zero at the end of every call to process. So the output is the same to the
    bit; what changes is that the recurrences of both channels and of every section run beside each
    other instead of one after another, each waiting on its own previous sample.

    The coefficient objects are shared by the channels. A design may overwrite their values between
    two calls to process (assigning a design of the same order allocates nothing), and the state
    carries on.
*/
template <size_t NumSections>
class BiquadCascade
{
public:
    using Coefficients = juce::dsp::IIR::Coefficients<float>;

    static constexpr size_t maxChannels = 2;

    /** Starts every section as an all-pass at 1 kHz, 44.1 kHz, so that later designs of the same
        order only overwrite values.
    */
    BiquadCascade()
    {
        for (auto& section : coefficients)
            section =
                new Coefficients (juce::dsp::IIR::ArrayCoefficients<float>::makeAllPass (44100.0, 1000.0f));
    }

    /** The section's coefficients: assign a second-order design to it (`*cascade.coefficients[s] =
        ArrayCoefficients<float>::makeLowPass (...)`).
    */
    std::array<Coefficients::Ptr, NumSections> coefficients;

    /** Zeroes the state of every section and channel. */
    void reset() noexcept { state = {}; }

    /** Zeroes the state of one section on every channel. */
    void resetSection (size_t section) noexcept { state[section] = {}; }

    /** Runs sections First to Last - 1 over the block, in place, and snaps their state to zero at
        the end. Channels beyond the second are left as they are.
    */
    template <size_t First = 0, size_t Last = NumSections>
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
    {
        static_assert (First <= Last && Last <= NumSections);
        auto& block = context.getOutputBlock();
        jassert (block.getNumChannels() <= maxChannels);

        if (block.getNumChannels() >= 2)
            run<2, First, Last> (block, block.getNumSamples());
        else if (block.getNumChannels() == 1)
            run<1, First, Last> (block, block.getNumSamples());
    }

private:
    /** Per section and channel. */
    std::array<std::array<BiquadSection::State, maxChannels>, NumSections> state{};

    template <size_t NumChannels, size_t First, size_t Last>
    void run (const juce::dsp::AudioBlock<float>& block, size_t numSamples) noexcept
    {
        std::array<float*, NumChannels> channels;
        for (size_t ch = 0; ch < channels.size(); ++ch)
            channels[ch] = block.getChannelPointer (ch);

        std::array<BiquadSection::Coefficients, NumSections> k{};
        for (size_t s = First; s < Last; ++s)
            k[s] = BiquadSection::of (*coefficients[s]);

        auto lanes = state;
        for (size_t i = 0; i < numSamples; ++i)
        {
            for (size_t ch = 0; ch < channels.size(); ++ch)
            {
                auto x = channels[ch][i];
                for (size_t s = First; s < Last; ++s)
                    x = BiquadSection::process (k[s], lanes[s][ch], x);
                channels[ch][i] = x;
            }
        }

        for (size_t s = First; s < Last; ++s)
            for (size_t ch = 0; ch < channels.size(); ++ch)
            {
                for (auto& value : lanes[s][ch])
                    juce::dsp::util::snapToZero (value);
                state[s][ch] = lanes[s][ch];
            }
    }
};

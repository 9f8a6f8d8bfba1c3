/*
 * Synthesises a short stereo loop of drums, bass and chords sample by sample. makeDemoClip clears
 * a buffer, lets the drum helpers add their hits at computed start samples, then adds the filtered
 * pad and bass in one pass over the whole length and scales the sum. As each voice adds to what is
 * already there, the clear must come first and the gain last. The snares and hats draw from one
 * random generator with a fixed seed, so changing the order or number of those calls changes the
 * noise of the later ones.
 */
#include "DemoClip.h"

#include <cmath>
#include <random>

namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double tempo = 96.0;
constexpr int bars = 4;

double midiToHz (int note)
{
    return 440.0 * std::pow (2.0, (note - 69) / 12.0);
}

/** A simple state-variable low-pass for the synthesised voices. */
struct LowPass
{
    // The filter's memory between samples: each signal needs its own instance, fed in time order.
    double low = 0.0, band = 0.0;

    double process (double x, double cutoff, double resonance, double rate)
    {
        // The cutoff is held to a fifth of the rate, which caps f at about 1.18; this recursion
        // turns unstable when f grows too large. At 8000 Hz a cutoff of 2500 becomes 1600.
        const auto f =
            2.0 * std::sin (juce::MathConstants<double>::pi * juce::jmin (cutoff, rate * 0.2) / rate);
        low += f * band;
        const auto high = x - low - resonance * band;
        band += f * high;
        return low;
    }
};

double saw (double phase)
{
    // Maps a phase in cycles to the range from -1 to just under 1: 0.25 gives 0.5, 0.5 gives -1
    // and 0.75 gives -0.5.
    return 2.0 * (phase - std::floor (phase + 0.5));
}

void addKick (juce::AudioBuffer<float>& out, int start, double rate)
{
    const auto length = (int) (0.35 * rate);
    double phase = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto frequency = 48.0 + 110.0 * std::exp (-t * 30.0);
        // The frequency falls from 158 Hz towards 48 Hz, so the phase is summed step by step;
        // multiplying the current frequency by t would give the wrong pitch during the sweep.
        phase += frequency / rate;
        const auto value = 0.9 * std::sin (twoPi * phase) * std::exp (-t * 9.0);
        for (int c = 0; c < out.getNumChannels(); ++c)
            out.addSample (c, start + i, (float) value);
    }
}

void addSnare (juce::AudioBuffer<float>& out, int start, double rate, std::mt19937& rng)
{
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const auto length = (int) (0.25 * rate);
    double previous = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto white = noise (rng);
        const auto bright = white - 0.6 * previous; // a gentle high-pass tilt
        previous = white;
        const auto value =
            0.35 * bright * std::exp (-t * 18.0) + 0.3 * std::sin (twoPi * 185.0 * t) * std::exp (-t * 30.0);
        out.addSample (0, start + i, (float) (value * 0.95));
        if (out.getNumChannels() > 1)
            out.addSample (1, start + i, (float) (value * 1.05));
    }
}

void addHat (juce::AudioBuffer<float>& out, int start, double rate, std::mt19937& rng, double level)
{
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const auto length = (int) (0.06 * rate);
    double a = 0.0, b = 0.0;
    for (int i = 0; i < length && start + i < out.getNumSamples(); ++i)
    {
        const auto t = i / rate;
        const auto white = noise (rng);
        const auto high = white - 2.0 * a + b; // second difference: strong high-pass
        b = a;
        a = white;
        const auto value = level * 0.12 * high * std::exp (-t * 70.0);
        out.addSample (0, start + i, (float) (value * 0.8));
        if (out.getNumChannels() > 1)
            out.addSample (1, start + i, (float) (value * 1.2));
    }
}
} // namespace

juce::AudioBuffer<float> makeDemoClip (double rate)
{
    const auto beat = 60.0 / tempo;
    const auto barLength = 4.0 * beat;
    const auto total = (int) std::ceil ((bars * barLength + 0.5) * rate);

    juce::AudioBuffer<float> out (2, total);
    out.clear();
    std::mt19937 rng (20261221);

    auto at = [&] (double seconds) { return (int) std::lround (seconds * rate); };

    // Drums: kick on 1 and 3 (and the "and" of 4 in odd bars), snare on 2 and 4, eighth-note hats.
    for (int bar = 0; bar < bars; ++bar)
    {
        const auto t0 = bar * barLength;
        addKick (out, at (t0), rate);
        addKick (out, at (t0 + 2.0 * beat), rate);
        if (bar % 2 == 1)
            addKick (out, at (t0 + 3.5 * beat), rate);
        addSnare (out, at (t0 + beat), rate, rng);
        addSnare (out, at (t0 + 3.0 * beat), rate, rng);
        for (int eighth = 0; eighth < 8; ++eighth)
            addHat (out, at (t0 + eighth * 0.5 * beat), rate, rng, eighth % 2 == 0 ? 1.0 : 0.6);
    }

    // Chords (Am - F - C - G), four detuned saws per note through a slowly opening low-pass.
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {55, 60, 64}, {55, 59, 62}};
    // Bass: root notes in eighths with an octave jump on the off-beats.
    const int roots[4] = {33, 29, 36, 31};

    LowPass padFilter[2], bassFilter;
    double padPhase[3][4] = {}, bassPhase = 0.0;
    const double detune[4] = {-0.011, -0.004, 0.005, 0.012};

    for (int i = 0; i < total; ++i)
    {
        const auto t = i / rate;
        // The half second after the last bar still counts as bar 3, so the last chord rings on and
        // inBar runs past 2.5 s there, which is why the swell below is capped.
        const auto bar = juce::jlimit (0, bars - 1, (int) (t / barLength));
        const auto inBar = t - bar * barLength;
        const auto chord = chords[bar % 4];

        double padLeft = 0.0, padRight = 0.0;
        for (int n = 0; n < 3; ++n)
        {
            for (int v = 0; v < 4; ++v)
            {
                padPhase[n][v] += midiToHz (chord[n]) * (1.0 + detune[v]) / rate;
                padPhase[n][v] -= std::floor (padPhase[n][v]);
                const auto s = saw (padPhase[n][v]);
                (v % 2 == 0 ? padLeft : padRight) += s;
            }
        }

        const auto swell = 0.5 - 0.5 * std::cos (twoPi * juce::jmin (1.0, inBar / barLength));
        const auto cutoff = 700.0 + 1800.0 * swell;
        // Each bar fades in over 0.125 s. After the last bar the release starts from 1, where the
        // attack left off, and is down to about 0.02 when the buffer ends.
        const auto padEnvelope =
            t < bars * barLength ? juce::jmin (1.0, inBar * 8.0) : std::exp (-(t - bars * barLength) * 8.0);
        const auto padGain = 0.035 * padEnvelope;

        const auto eighth = (int) (inBar / (0.5 * beat));
        const auto inEighth = inBar - eighth * 0.5 * beat;
        // At inBar 1.0 s, eighth is 3 and inEighth 0.0625 s; 3 is odd, so in bar 0 note 33 becomes
        // 45, or 110 Hz.
        const auto note = roots[bar % 4] + (eighth % 2 == 1 ? 12 : 0);
        bassPhase += midiToHz (note) / rate;
        bassPhase -= std::floor (bassPhase);
        const auto bassEnvelope = t < bars * barLength ? std::exp (-inEighth * 7.0) : 0.0;
        const auto bass =
            0.28 * bassEnvelope *
            bassFilter.process (saw (bassPhase), 250.0 + 900.0 * std::exp (-inEighth * 12.0), 0.6, rate);

        out.addSample (0, i, (float) (padGain * padFilter[0].process (padLeft, cutoff, 0.8, rate) + bass));
        out.addSample (1, i, (float) (padGain * padFilter[1].process (padRight, cutoff, 0.8, rate) + bass));
    }

    // Bring the mix to a -6 dBFS peak.
    const auto peak = out.getMagnitude (0, total);
    // The check avoids a division by zero. One gain for both channels keeps the stereo balance: a
    // peak of 1.25 gives a gain of 0.4.
    if (peak > 0.0f)
        out.applyGain (0.5f / peak);

    return out;
}

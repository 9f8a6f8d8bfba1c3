/*
 * Measures a TapeMachine by running test signals through it and comparing output with input. Sine
 * measurements give gain and harmonics, and the band and third-harmonic searches repeat them at
 * changing frequency or level; pink noise gives the calibration gain. Each measurement resets the
 * machine and leaves it in the state after the test signal, so it must not share an instance with
 * audio that is still running.
 */
#include "Measure.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace
{
constexpr double pi = 3.14159265358979323846;

double dbToGain (double db)
{
    return std::pow (10.0, db / 20.0);
}
} // namespace

SineMeasurement measureSine (TapeMachine& machine, double freq, double rmsDb)
{
    const double fs = machine.getSampleRate();
    const double amp = std::sqrt (2.0) * dbToGain (rmsDb);
    // Lets the start-up transient pass: 20 ms plus 8 periods, or 1344 samples for 1 kHz at 48 kHz.
    const int settle = (int) std::lround (fs * (0.02 + 8.0 / freq));
    // At least 30 ms and 3 periods, so 1 kHz gets 30 periods and 50 Hz gets 3. Whole periods, to
    // the nearest sample, keep the harmonics from leaking into each other.
    const int periods = std::max (3, (int) std::ceil (freq * 0.03));
    const int len = (int) std::lround (periods * fs / freq);

    machine.reset();
    const double w = 2.0 * pi * freq / fs;
    for (int i = 0; i < settle; ++i)
        machine.processSample (amp * std::sin (w * i));

    std::complex<double> bins[10]{};
    for (int i = 0; i < len; ++i)
    {
        // The sine goes on from the settling phase without a jump.
        const int n = settle + i;
        const double y = machine.processSample (amp * std::sin (w * n));
        // Harmonics at or above half the sample rate are skipped and count as 0, since they would
        // only pick up aliases.
        for (int h = 1; h <= 9; ++h)
            if (h * freq < 0.5 * fs)
                bins[h] += y * std::polar (1.0, -w * h * i);
    }
    SineMeasurement r;
    // The factor 2 / len turns the correlation sum into a peak amplitude, comparable with amp.
    const double fund = std::abs (bins[1]) * 2.0 / len;
    r.gainDb = 20.0 * std::log10 (std::max (fund, 1.0e-12) / amp);
    double sum = 0.0;
    for (int h = 2; h <= 9; ++h)
    {
        const double a = std::abs (bins[h]) * 2.0 / len;
        sum += a * a;
        if (h == 2)
            r.h2 = a / fund;
        if (h == 3)
            r.h3 = a / fund;
    }
    r.thd = std::sqrt (sum) / fund;
    return r;
}

Band measureBand (TapeMachine& machine, double rmsDb, double maxHz)
{
    const double ref = measureSine (machine, 1000.0, rmsDb).gainDb;
    const double top = std::min (maxHz, 0.45 * machine.getSampleRate());
    auto inside = [&] (double f) { return std::abs (measureSine (machine, f, rmsDb).gainDb - ref) <= 2.0; };

    // Walks away from 1 kHz until the gain first leaves the 2 dB window, then narrows down that
    // last step. Without such a crossing the limit itself is returned, and a response that comes
    // back into the window further out is not seen.
    auto edge = [&] (double limit, double step) -> double
    {
        double good = 1000.0;
        for (;;)
        {
            const double next = good * step;
            if ((step > 1.0 && next > limit) || (step < 1.0 && next < limit))
                return limit;
            if (!inside (next))
            {
                double lo = good, hi = next; // lo inside, hi outside
                for (int i = 0; i < 6; ++i)
                {
                    // The geometric mean halves the interval in octaves; six halvings leave 1/192
                    // octave of a third-octave step.
                    const double mid = std::sqrt (lo * hi);
                    (inside (mid) ? lo : hi) = mid;
                }
                return std::sqrt (lo * hi);
            }
            good = next;
        }
    };
    Band b;
    b.lowHz = edge (5.0, std::pow (2.0, -1.0 / 3.0));
    b.highHz = edge (top, std::pow (2.0, 1.0 / 6.0));
    return b;
}

// Gives the 1 kHz level, in dB above the reference input, at which the third harmonic reaches
// ratio. The bisection relies on the harmonic rising with level; 30 is returned if it is still
// below ratio there.
double thirdHarmonicPointDb (TapeMachine& machine, double ratio)
{
    const double ref = referenceInputDb();
    double lo = -10.0, hi = 30.0;
    if (measureSine (machine, 1000.0, ref + hi).h3 < ratio)
        return hi;
    // 14 halvings shrink the 40 dB range to about 0.0024 dB.
    for (int i = 0; i < 14; ++i)
    {
        const double mid = 0.5 * (lo + hi);
        (measureSine (machine, 1000.0, ref + mid).h3 < ratio ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

std::vector<float> pinkNoise (double sampleRate, double seconds, double rmsDb, unsigned seed)
{
    // Noise with -3 dB per octave from 10 Hz to 22 kHz and nothing outside, built in the
    // frequency domain, so the spectrum is the same at every sample rate.
    const size_t n = (size_t) std::lround (sampleRate * seconds);
    // fft needs a power of two, so 48000 samples are cut from a block of 65536.
    size_t size = 1;
    while (size < n)
        size <<= 1;
    std::vector<std::complex<double>> spec (size);
    uint64_t state = 0x9E3779B97F4A7C15ull ^ ((uint64_t) seed * 0xD1B54A32D192ED03ull);
    auto uniform = [&state]
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return ((double) (state >> 11) + 0.5) / 9007199254740992.0;
    };
    // Every bin gets the exact pink magnitude and a random phase, so the level through a
    // filter does not depend on the seed or the length.
    for (size_t k = 1; k < size / 2; ++k)
    {
        const double f = (double) k * sampleRate / (double) size;
        const double mag = (f >= 10.0 && f <= 22000.0) ? 1.0 / std::sqrt (f) : 0.0;
        spec[k] = std::polar (mag, 2.0 * pi * uniform());
        // The mirrored conjugate makes the inverse transform real.
        spec[size - k] = std::conj (spec[k]);
    }
    fft (spec, true);
    double sq = 0.0;
    for (size_t i = 0; i < n; ++i)
        sq += spec[i].real() * spec[i].real();
    // Scaled by the samples that are returned, not the whole block, so that they have the
    // requested level.
    const double g = dbToGain (rmsDb) / std::sqrt (sq / (double) n);
    std::vector<float> out (n);
    for (size_t i = 0; i < n; ++i)
        out[i] = (float) (spec[i].real() * g);
    return out;
}

double calibrationGainDb (TapeMachine& machine, double seconds, unsigned seed)
{
    const double fs = machine.getSampleRate();
    const double settle = 0.25;
    auto x = pinkNoise (fs, seconds + settle, referenceInputDb(), seed);
    auto y = x;
    machine.reset();
    machine.process (y.data(), (int) y.size());
    // The first quarter second is left out of both sums, so the start-up of the machine does not
    // count.
    const size_t start = (size_t) std::lround (settle * fs);
    double ex = 0.0, ey = 0.0;
    for (size_t i = start; i < x.size(); ++i)
    {
        ex += (double) x[i] * x[i];
        ey += (double) y[i] * y[i];
    }
    // ex and ey are energies, hence the factor 10: twice the energy is about 3 dB.
    return 10.0 * std::log10 (ey / ex);
}

// Positive when the machine is louder than the target for the slot.
double calibrationErrorDb (TapeMachine& machine, int slot, unsigned seed, double seconds)
{
    return calibrationGainDb (machine, seconds, seed) - slotTargetGainDb (slot);
}

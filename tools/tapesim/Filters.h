#pragma once

#include <complex>
#include <vector>

/** A direct-form-I biquad in double precision; coefficients normalised so a0 = 1. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

    /** Response at frequency f (Hz) for sample rate fs. */
    std::complex<double> response (double f, double fs) const noexcept;

    static Biquad identity() { return {}; }

    /** First-order section (1 + s tz) / (1 + s tp) for time constants tz, tp in seconds (tz or
        tp may be 0); bilinear, pre-warped at the pole frequency so the corner lands exactly. */
    static Biquad firstOrder (double tz, double tp, double fs);

    /** Low-frequency time constant section (s + 1/tz) / (s + 1/tp): the 3180 us type of
        equalisation (with tz the standard value, tp the limit that keeps DC gain finite). */
    static Biquad lowShelfTimeConstants (double tz, double tp, double fs);

    static Biquad peak (double f, double q, double gainDb, double fs);
    static Biquad highPass (double f, double q, double fs);
    static Biquad highPass1 (double f, double fs);
    static Biquad lowPass (double f, double q, double fs);

    /** The exact reciprocal section 1 / H(z); valid for a section whose zeros lie inside the
        unit circle (every section built here from positive time constants). */
    Biquad inverse() const;
};

/** A cascade of biquads. */
struct BiquadChain
{
    std::vector<Biquad> stages;
    double process (double x) noexcept
    {
        for (auto& s : stages)
            x = s.process (x);
        return x;
    }
    void reset() noexcept
    {
        for (auto& s : stages)
            s.reset();
    }
    std::complex<double> response (double f, double fs) const noexcept;
};

/** A causal FIR filter (direct convolution with a circular history). */
class FirFilter
{
public:
    void setTaps (std::vector<double> t);
    double process (double x) noexcept;
    void reset() noexcept;
    const std::vector<double>& getTaps() const noexcept { return taps; }
    std::complex<double> response (double f, double fs) const noexcept;

private:
    std::vector<double> taps{1.0};
    std::vector<double> history{0.0, 0.0};
    int pos = 0;
};

/** In-place radix-2 FFT (size a power of two); inverse when `inverse` is true (scaled by 1/n). */
void fft (std::vector<std::complex<double>>& data, bool inverse);

/** Minimum-phase FIR whose magnitude follows `magnitude` (n/2 + 1 linear values on the bins
    k fs / n, n a power of two), by the real-cepstrum method, truncated to `numTaps` with a
    half-cosine fade over the last quarter. A minimum-phase filter adds no bulk delay. */
std::vector<double> minimumPhaseFir (const std::vector<double>& magnitude, int numTaps);

/** Resampling by an integer factor with a linear-phase low-pass: a Kaiser-windowed sinc that
    passes 0.45 of the lower rate and stops from 0.5 of it (about 100 dB down), 2 halfLength
    factor + 1 taps at the higher rate, so each direction delays by exactly halfLength samples of
    the lower rate.
*/
class IntegerResampler
{
public:
    explicit IntegerResampler (int factor, int halfLength = 64);

    /** What up() and down() each delay by, in samples of the lower rate. */
    int getDelay() const noexcept { return halfLength; }

    /** factor samples for each of x's, delayed by getDelay() * factor. */
    std::vector<double> up (const std::vector<double>& x) const;
    /** One sample for each factor of y's (the last incomplete group dropped), delayed by getDelay(). */
    std::vector<double> down (const std::vector<double>& y) const;

    /** x at factor times its rate through `process` (a causal processor of a whole signal at
        the higher rate, in place), brought back to x's rate: aligned with x and as long. */
    template <typename Process>
    std::vector<double> oversampled (std::vector<double> x, Process&& process) const
    {
        const size_t length = x.size();
        x.resize (length + 2 * (size_t) halfLength, 0.0);
        auto high = up (x);
        process (high);
        auto low = down (high);
        low.erase (low.begin(), low.begin() + 2 * halfLength);
        low.resize (length, 0.0);
        return low;
    }

private:
    int factor, halfLength;
    std::vector<double> taps;
};

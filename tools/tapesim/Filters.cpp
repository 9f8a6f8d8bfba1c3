/*
 * Designs and evaluates digital filters: second-order sections with a0 normalised to 1, FIR
 * filters and whole-number resampling. The Biquad factories turn corner frequencies or time
 * constants into coefficients, and the response() functions evaluate the transfer function at one
 * frequency without touching any signal state. minimumPhaseFir() goes through fft() three times
 * and returns taps in the form FirFilter::setTaps() takes. FirFilter carries state from sample to
 * sample, while IntegerResampler fixes its taps on construction and then converts whole buffers.
 */
#include "Filters.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;
}

std::complex<double> Biquad::response (double f, double fs) const noexcept
{
    const auto z1 = std::polar (1.0, -2.0 * pi * f / fs);
    const auto z2 = z1 * z1;
    return (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
}

Biquad Biquad::firstOrder (double tz, double tp, double fs)
{
    // Analogue (1 + s tz) / (1 + s tp); bilinear with s = K (1 - z^-1) / (1 + z^-1).
    const double fw = tp > 0.0 ? 1.0 / (2.0 * pi * tp) : (tz > 0.0 ? 1.0 / (2.0 * pi * tz) : 1000.0);
    // The cap at 0.45 fs keeps the tangent's argument below pi / 2, where it would blow up and
    // then turn negative.
    const double wc = 2.0 * pi * std::min (fw, 0.45 * fs);
    // This K, in place of plain 2 fs, makes the digital response equal the analogue one exactly at
    // the matching frequency: the pole's corner, or the zero's when there is no pole.
    const double kk = wc / std::tan (wc / (2.0 * fs));
    const double n0 = 1.0 + tz * kk, n1 = 1.0 - tz * kk;
    const double d0 = 1.0 + tp * kk, d1 = 1.0 - tp * kk;
    Biquad b;
    b.b0 = n0 / d0;
    b.b1 = n1 / d0;
    b.a1 = d1 / d0;
    return b;
}

Biquad Biquad::lowShelfTimeConstants (double tz, double tp, double fs)
{
    // (s + 1/tz) / (s + 1/tp) = (tp / tz) (1 + s tz) / (1 + s tp)
    auto b = firstOrder (tz, tp, fs);
    // firstOrder() has gain 1 at DC, so this factor moves the shelf to the low end and leaves gain
    // 1 at the top. With tz = 1 ms and tp = 2 ms, DC is doubled (+6 dB). tz must not be zero.
    const double g = tp / tz;
    b.b0 *= g;
    b.b1 *= g;
    return b;
}

Biquad Biquad::peak (double f, double q, double gainDb, double fs)
{
    // The divisor is 40 because the gain at f is amp squared: 6 dB gives amp = 1.413 and a peak of
    // 1.995. At 0 dB numerator and denominator coincide and the response is flat.
    const double amp = std::pow (10.0, gainDb / 40.0);
    const double w = 2.0 * pi * f / fs;
    const double al = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + al / amp;
    Biquad b;
    b.b0 = (1.0 + al * amp) / a0;
    b.b1 = -2.0 * std::cos (w) / a0;
    b.b2 = (1.0 - al * amp) / a0;
    b.a1 = -2.0 * std::cos (w) / a0;
    b.a2 = (1.0 - al / amp) / a0;
    return b;
}

Biquad Biquad::highPass (double f, double q, double fs)
{
    const double w = 2.0 * pi * f / fs;
    const double al = std::sin (w) / (2.0 * q);
    const double cw = std::cos (w);
    const double a0 = 1.0 + al;
    Biquad b;
    // The numerator coefficients sum to zero, which blocks DC; the gain is 1 at fs / 2 and q at f.
    b.b0 = (1.0 + cw) / 2.0 / a0;
    b.b1 = -(1.0 + cw) / a0;
    b.b2 = (1.0 + cw) / 2.0 / a0;
    b.a1 = -2.0 * cw / a0;
    b.a2 = (1.0 - al) / a0;
    return b;
}

Biquad Biquad::highPass1 (double f, double fs)
{
    // The tangent prewarps f so that the -3 dB point lands on it. At f = fs / 4, kk is 1, giving
    // b0 = 0.5, b1 = -0.5 and a1 = 0.
    const double kk = std::tan (pi * f / fs);
    Biquad b;
    b.b0 = 1.0 / (1.0 + kk);
    b.b1 = -b.b0;
    b.a1 = (kk - 1.0) / (1.0 + kk);
    return b;
}

Biquad Biquad::lowPass (double f, double q, double fs)
{
    const double w = 2.0 * pi * f / fs;
    const double al = std::sin (w) / (2.0 * q);
    const double cw = std::cos (w);
    const double a0 = 1.0 + al;
    Biquad b;
    b.b0 = (1.0 - cw) / 2.0 / a0;
    b.b1 = (1.0 - cw) / a0;
    b.b2 = (1.0 - cw) / 2.0 / a0;
    b.a1 = -2.0 * cw / a0;
    b.a2 = (1.0 - al) / a0;
    return b;
}

// Swaps numerator and denominator, then divides by b0 to bring the leading denominator term back
// to 1. b0 must be nonzero, and the result is stable only if this section's zeros lie inside the
// unit circle.
Biquad Biquad::inverse() const
{
    Biquad r;
    r.b0 = 1.0 / b0;
    r.b1 = a1 / b0;
    r.b2 = a2 / b0;
    r.a1 = b1 / b0;
    r.a2 = b2 / b0;
    return r;
}

std::complex<double> BiquadChain::response (double f, double fs) const noexcept
{
    std::complex<double> r = 1.0;
    for (const auto& s : stages)
        r *= s.response (f, fs);
    return r;
}

void FirFilter::setTaps (std::vector<double> t)
{
    taps = std::move (t);
    // New taps discard the past input, so the output starts again from silence.
    history.assign (taps.size() * 2, 0.0);
    pos = 0;
}

double FirFilter::process (double x) noexcept
{
    // The history is stored twice so that the convolution reads one contiguous run.
    const int n = (int) taps.size();
    // Stepping backwards puts the newest sample at h[0] and the one from i calls ago at h[i]. With
    // 4 taps, pos goes from 0 to 3, x is written to 3 and 7, and 3 to 6 are read.
    pos = (pos == 0 ? n : pos) - 1;
    history[(size_t) pos] = x;
    history[(size_t) (pos + n)] = x;
    const double* h = history.data() + pos;
    double y = 0.0;
    for (int i = 0; i < n; ++i)
        y += taps[(size_t) i] * h[i];
    return y;
}

void FirFilter::reset() noexcept
{
    std::fill (history.begin(), history.end(), 0.0);
    pos = 0;
}

std::complex<double> FirFilter::response (double f, double fs) const noexcept
{
    std::complex<double> r = 0.0;
    for (size_t i = 0; i < taps.size(); ++i)
        r += taps[i] * std::polar (1.0, -2.0 * pi * f / fs * (double) i);
    return r;
}

// Transforms in place; the size must be a power of two. Only the inverse is scaled, by 1 / n, so a
// forward and inverse pair restores the input.
void fft (std::vector<std::complex<double>>& a, bool inverse)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        // Adds one to j with its bits reversed: for n = 8 it runs 4, 2, 6, 1, 5, 3, 7. The i < j
        // test swaps each pair once, not back again.
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1)
    {
        const double ang = 2.0 * pi / (double) len * (inverse ? 1.0 : -1.0);
        const std::complex<double> wl (std::cos (ang), std::sin (ang));
        for (size_t i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0);
            for (size_t j = 0; j < len / 2; ++j)
            {
                const auto u = a[i + j], v = a[i + j + len / 2] * w;
                a[i + j] = u + v;
                a[i + j + len / 2] = u - v;
                w *= wl;
            }
        }
    }
    if (inverse)
        for (auto& x : a)
            x /= (double) n;
}

// magnitude holds linear gains evenly spaced from DC to fs / 2 inclusive; its size must be a power
// of two plus one, and numTaps may not exceed twice the size less two.
std::vector<double> minimumPhaseFir (const std::vector<double>& magnitude, int numTaps)
{
    const size_t half = magnitude.size() - 1;
    const size_t n = half * 2;
    std::vector<std::complex<double>> c (n);
    for (size_t k = 0; k <= half; ++k)
    {
        // The floor of -120 dB keeps the logarithm finite where the magnitude is zero.
        const double lm = std::log (std::max (magnitude[k], 1.0e-6));
        c[k] = lm;
        if (k > 0 && k < half)
            c[n - k] = lm;
    }
    fft (c, true); // real cepstrum
    // Fold the cepstrum onto the causal side.
    for (size_t i = 1; i < half; ++i)
    {
        // Entries 0 and half are their own mirror images and stay as they are. Folding keeps the
        // log magnitude and gives the spectrum its minimum phase.
        c[i] *= 2.0;
        c[n - i] = 0.0;
    }
    fft (c, false);
    for (auto& x : c)
        x = std::exp (x);
    fft (c, true);

    std::vector<double> taps ((size_t) numTaps);
    // The last quarter fades out to avoid an abrupt cut: with 64 taps the weight is 1 at tap 48
    // and 0.5 at tap 56.
    const int fadeStart = numTaps * 3 / 4;
    for (int i = 0; i < numTaps; ++i)
    {
        double w = 1.0;
        if (i >= fadeStart)
            w = 0.5 * (1.0 + std::cos (pi * (i - fadeStart) / (double) (numTaps - fadeStart)));
        taps[(size_t) i] = c[(size_t) i].real() * w;
    }
    return taps;
}

namespace
{
/** The modified Bessel function of the first kind, order 0, by its series. */
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1.0e-17 * sum; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

IntegerResampler::IntegerResampler (int f, int half)
    : factor (std::max (1, f))
    , halfLength (std::max (1, half))
{
    // The odd length gives a symmetric filter that delays by halfLength samples at the lower rate,
    // so up() followed by down() delays by twice that.
    const int numTaps = 2 * halfLength * factor + 1;
    const int centre = halfLength * factor;
    // This is 95% of the lower rate's Nyquist frequency, 0.5 / factor.
    const double cutoff = 0.475 / factor; // cycles per sample at the higher rate
    const double beta = 10.06;            // Kaiser window for about 100 dB
    taps.resize ((size_t) numTaps);
    for (int i = 0; i < numTaps; ++i)
    {
        const double t = i - centre;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        const double r = t / centre;
        taps[(size_t) i] = sinc * besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
    }
}

std::vector<double> IntegerResampler::up (const std::vector<double>& x) const
{
    // The zero-stuffed signal, filtered with gain factor: output n sums x[k] taps[n - k factor].
    const int numTaps = (int) taps.size();
    std::vector<double> y (x.size() * (size_t) factor, 0.0);
    for (size_t n = 0; n < y.size(); ++n)
    {
        double sum = 0.0;
        const auto last = (long) (n / (size_t) factor);
        // Only taps that meet an original sample are visited, newest input first: with factor 4,
        // output 10 uses x[2], x[1], x[0] with taps 2, 6, 10.
        for (long k = last; k >= 0; --k)
        {
            const long tap = (long) n - k * factor;
            if (tap >= numTaps)
                break;
            sum += x[(size_t) k] * taps[(size_t) tap];
        }
        // Stuffing with zeros lowers the level by factor; this restores it.
        y[n] = sum * factor;
    }
    return y;
}

std::vector<double> IntegerResampler::down (const std::vector<double>& y) const
{
    const int numTaps = (int) taps.size();
    // Leftover samples that do not fill a whole group give no output: 10 samples at factor 4
    // become 2.
    std::vector<double> x (y.size() / (size_t) factor, 0.0);
    for (size_t m = 0; m < x.size(); ++m)
    {
        const long n = (long) (m * (size_t) factor);
        double sum = 0.0;
        // Input before the start of the buffer counts as zero.
        for (int i = 0; i < numTaps && i <= n; ++i)
            sum += y[(size_t) (n - i)] * taps[(size_t) i];
        x[m] = sum;
    }
    return x;
}

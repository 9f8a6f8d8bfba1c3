#include "Measure.h"
#include "TapeMachine.h"
#include "WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

struct LoopFigures
{
    double coercivity;
    double remanence;
};

/** Drives a bare tape core through 0 -> +hMax -> -hMax slowly (the model is rate-independent,
    so "slowly" means many small field steps) and reads the descending branch. */
LoopFigures majorLoop (const JilesAthertonParams& p, double hMax, int stepsPerCycle)
{
    JilesAtherton core (p);
    const double dt = 1.0e-4;
    double prevH = 0.0, prevM = 0.0, hc = 0.0, mr = 0.0;
    for (int i = 1; i <= stepsPerCycle * 3 / 4; ++i)
    {
        const double h = hMax * std::sin (2.0 * pi * i / stepsPerCycle);
        const double m = core.process (h, dt);
        if (i > stepsPerCycle / 4)
        {
            if (prevH > 0.0 && h <= 0.0)
                mr = prevM + (m - prevM) * prevH / (prevH - h);
            if (prevM > 0.0 && m <= 0.0)
                hc = -(prevH + (h - prevH) * prevM / (prevM - m));
        }
        prevH = h;
        prevM = m;
    }
    return {hc, mr};
}

std::vector<double>
runCore (const JilesAthertonParams& p, int substeps, const std::vector<double>& h, double dt)
{
    JilesAtherton core (p);
    core.setSubsteps (substeps, substeps);
    std::vector<double> m;
    m.reserve (h.size());
    for (double v : h)
        m.push_back (core.process (v, dt));
    return m;
}

int toneOf (int slot)
{
    return (slot - 1) / 4 + 1;
}
} // namespace

TEST (Langevin, SeriesAndClosedFormAgreeAndDerivativeMatchesDifference)
{
    for (double x : {-40.0, -3.0, -0.5, -0.011, -0.009, 1.0e-5, 0.009, 0.011, 0.2, 1.0, 7.0, 35.0})
    {
        SCOPED_TRACE (x);
        const double h = 1.0e-6 * std::max (1.0, std::abs (x));
        const double numeric = (langevin (x + h) - langevin (x - h)) / (2.0 * h);
        EXPECT_NEAR (langevinDerivative (x), numeric, 1.0e-6);
        EXPECT_LT (std::abs (langevin (x)), 1.0);
    }
    // Both sides of the switch to the series give the same value.
    EXPECT_NEAR (langevin (0.0099999), langevin (0.0100001), 1.0e-7);
    EXPECT_NEAR (langevinDerivative (0.0099999), langevinDerivative (0.0100001), 1.0e-7);
    EXPECT_EQ (langevin (0.0), 0.0);
    EXPECT_NEAR (langevinDerivative (0.0), 1.0 / 3.0, 1.0e-15);
}

TEST (JilesAtherton, MajorLoopHasTheReferenceCoercivityAndRemanence)
{
    // Expected values from reference_loop.py (adaptive Radau integration of dM/dH).
    struct Case
    {
        const char* name;
        JilesAthertonParams p;
        double hc, mr;
    };
    const Case cases[] = {
        {"starting point", {3.5e5, 2.2e4, 1.6e-3, 2.7e4, 0.17}, 20228.4, 91328.1},
        {"narrow loop", {3.5e5, 2.2e4, 1.6e-3, 5.0e3, 0.5}, 2472.5, 13118.3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto loop = majorLoop (c.p, 2.0e5, 20000);
        EXPECT_NEAR (loop.coercivity, c.hc, 0.01 * c.hc);
        EXPECT_NEAR (loop.remanence, c.mr, 0.01 * c.mr);
    }
    // Without pinning the loop closes onto the anhysteretic curve.
    JilesAthertonParams p;
    p.k = 1.0;
    const auto closed = majorLoop (p, 2.0e5, 20000);
    EXPECT_LT (closed.coercivity, 50.0);
    EXPECT_LT (closed.remanence, 0.002 * p.ms);
}

TEST (JilesAtherton, ConvergesAsTheStepShrinks)
{
    // A 1 kHz field of 1.5 a plus a 7 kHz component, at 48 kHz: coarse steps on purpose.
    const JilesAthertonParams p;
    const double fs = 48000.0;
    std::vector<double> h (4800);
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = 1.5 * p.a * std::sin (2.0 * pi * 1000.0 * i / fs) +
               0.3 * p.a * std::sin (2.0 * pi * 7000.0 * i / fs);
    const auto reference = runCore (p, 512, h, 1.0 / fs);

    double previous = 1.0e300;
    for (int steps : {1, 2, 4, 8, 16})
    {
        const auto m = runCore (p, steps, h, 1.0 / fs);
        double err = 0.0;
        for (size_t i = 0; i < m.size(); ++i)
        {
            ASSERT_TRUE (std::isfinite (m[i]));
            err = std::max (err, std::abs (m[i] - reference[i]));
        }
        SCOPED_TRACE (steps);
        EXPECT_LT (err, previous * 0.75);
        previous = err;
    }
    EXPECT_LT (previous, 1.0e-3 * p.ms);
}

TEST (TapeMachine, StaysFiniteAndBoundedForTheFullInputRange)
{
    // Peaks of 12 (square, noise, high sine) reach the machines when Bias and Input Adj are high.
    std::mt19937 gen (5);
    std::uniform_real_distribution<float> uni (-12.0f, 12.0f);
    const double fs = 96000.0;
    std::vector<float> x (2400 * 3);
    for (size_t i = 0; i < x.size(); ++i)
    {
        if (i < 2400)
            x[i] = (i / 24) % 2 ? 12.0f : -12.0f; // 2 kHz square
        else if (i < 4800)
            x[i] = uni (gen);
        else
            x[i] = (float) (12.0 * std::sin (2.0 * pi * 19000.0 * i / fs));
    }
    for (int slot = 1; slot <= numSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        auto m = makeSlotMachine (slot);
        m->prepare (fs);
        auto y = x;
        m->process (y.data(), (int) y.size());
        float peak = 0.0f;
        for (float v : y)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_LT (peak, 8.0f);
    }
}

TEST (TapeMachine, IsDeterministicAndIndependentOfBlockSize)
{
    auto x = pinkNoise (96000.0, 0.3, -10.0, 3);
    auto a = makeSlotMachine (15);
    auto b = makeSlotMachine (15);
    a->prepare (96000.0);
    b->prepare (96000.0);

    auto whole = x;
    a->process (whole.data(), (int) whole.size());
    auto blocks = x;
    for (size_t i = 0; i < blocks.size(); i += 77)
        b->process (blocks.data() + i, (int) std::min<size_t> (77, blocks.size() - i));
    EXPECT_EQ (whole, blocks);

    a->reset();
    auto again = x;
    a->process (again.data(), (int) again.size());
    EXPECT_EQ (whole, again);
}

TEST (TapeMachine, OutputIsSampleAlignedWithTheInput)
{
    // The lag of the cross-correlation peak between input noise and output is 0; only the
    // cassette's treble loss, a minimum-phase low-pass near 12 kHz, moves it by its group delay.
    for (int slot : {1, 5, 9, 13})
    {
        SCOPED_TRACE (slot);
        auto x = pinkNoise (96000.0, 0.5, -30.0, 11);
        auto m = makeSlotMachine (slot);
        m->prepare (96000.0);
        auto y = x;
        m->process (y.data(), (int) y.size());
        int bestLag = -1;
        double best = -1.0;
        for (int lag = -8; lag <= 64; ++lag)
        {
            double s = 0.0;
            for (size_t i = 100; i + 100 < x.size(); ++i)
                s += (double) x[i] * y[(size_t) ((int) i + lag)];
            if (s > best)
            {
                best = s;
                bestLag = lag;
            }
        }
        EXPECT_LE (bestLag, toneOf (slot) == 4 ? 3 : 0);
        EXPECT_GE (bestLag, 0);
    }
}

namespace
{
/** A dozen sines from 50 Hz to 15 kHz with random phases, faded in over 20 ms, at peak `peak`. */
std::vector<double> multitone (double rate, double seconds, double peak, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * pi);
    const double freqs[] = {50, 110, 230, 470, 900, 1700, 2900, 4400, 6300, 8800, 11800, 15000};
    double phases[12];
    for (auto& p : phases)
        p = phase (rng);
    std::vector<double> x ((size_t) (seconds * rate));
    double largest = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        for (int k = 0; k < 12; ++k)
            v += std::sin (2.0 * pi * freqs[k] * (double) i / rate + phases[k]);
        const double fade = std::min (1.0, (double) i / (0.02 * rate));
        x[i] = v * fade * fade;
        largest = std::max (largest, std::abs (x[i]));
    }
    for (auto& v : x)
        v *= peak / largest;
    return x;
}

/** Error over signal power of a against b, from sample `from` on. */
double errorToSignal (const std::vector<double>& a, const std::vector<double>& b, size_t from)
{
    double e = 0.0, s = 0.0;
    for (size_t i = from; i < std::min (a.size(), b.size()); ++i)
    {
        e += (a[i] - b[i]) * (a[i] - b[i]);
        s += b[i] * b[i];
    }
    return e / s;
}

/** x at `factor` times its rate, aligned with it. */
std::vector<double> upAligned (std::vector<double> x, int factor)
{
    const IntegerResampler resampler (factor);
    const size_t length = x.size();
    x.resize (length + (size_t) resampler.getDelay(), 0.0);
    auto y = resampler.up (x);
    y.erase (y.begin(), y.begin() + resampler.getDelay() * factor);
    y.resize (length * (size_t) factor);
    return y;
}

std::vector<double> runMachine (int slot, double rate, int oversample, const std::vector<double>& x)
{
    return makeSlotMachine (slot)->processOversampled (rate, oversample, x);
}
} // namespace

TEST (IntegerResampler, UpThenDownGivesTheSignalBackAligned)
{
    // Everything below 0.45 of the rate passes both filters (ripple about -75 dB); a shift of
    // one sample would leave an error near 0 dB at 15 kHz.
    for (int factor : {2, 3, 4, 8})
    {
        SCOPED_TRACE (factor);
        const auto x = multitone (88200.0, 0.2, 1.0, 5);
        const auto y = IntegerResampler (factor).oversampled (x, [] (std::vector<double>&) {});
        ASSERT_EQ (y.size(), x.size());
        EXPECT_LT (errorToSignal (y, x, 0), 1.0e-6);
    }
}

TEST (TapeMachine, OversampledMachineGivesTheSameOutputAtEveryRate)
{
    // The core runs one step per sample of the rate it is prepared for, so a machine at 88.2 kHz
    // and the same machine at 176.4 kHz differ on rich driven signals (here by about 4 % of the
    // signal on the cassette). Oversampled to the same 352.8 kHz they agree within 1e-5.
    const int slot = 16;
    const auto x = multitone (88200.0, 0.3, 1.5, 9);
    const auto x2 = upAligned (x, 2);
    const size_t from = 4410;

    const auto at88 = runMachine (slot, 88200.0, 1, x);
    const auto at176 = runMachine (slot, 176400.0, 1, x2);
    const auto over88 = runMachine (slot, 88200.0, 4, x);
    const auto over176 = runMachine (slot, 176400.0, 2, x2);

    const auto plain = errorToSignal (upAligned (at88, 2), at176, 2 * from);
    const auto oversampled = errorToSignal (upAligned (over88, 2), over176, 2 * from);
    EXPECT_GT (plain, 1.0e-2);
    EXPECT_LT (oversampled, 1.0e-5);
}

TEST (TapeMachine, CalibrationGainMatchesTheLevelTrims)
{
    // -18 dBFS pink noise x Bias into the machine, x Bias^-0.7 and the trim after it: within 1 dB.
    for (double rate : {96000.0, 88200.0, 192000.0})
        for (int slot = 1; slot <= numSlots; ++slot)
        {
            if (rate != 96000.0 && slot != 4 && slot != 13)
                continue; // at the other rates the slots with the largest and smallest gain
            SCOPED_TRACE (testing::Message() << "slot " << slot << " at " << rate);
            auto m = makeSlotMachine (slot);
            m->prepare (rate);
            EXPECT_NEAR (calibrationErrorDb (*m, slot, 21, 0.75), 0.0, 1.0);
        }
    // The trims differ by up to 6 dB, so the machines' gains must differ too (slot 13 vs 9).
    auto loud = makeSlotMachine (13), quiet = makeSlotMachine (9);
    EXPECT_GT (calibrationGainDb (*loud, 0.5) - calibrationGainDb (*quiet, 0.5), 5.0);
}

TEST (TapeMachine, ThirdHarmonicReachesThreePercentSixToTenDbAboveReference)
{
    for (int slot = 1; slot <= numSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        auto m = makeSlotMachine (slot);
        m->prepare (96000.0);
        const double mol = thirdHarmonicPointDb (*m);
        EXPECT_GE (mol, 6.0);
        EXPECT_LE (mol, 10.0);
        EXPECT_NEAR (mol, slotMaximumOutputLevelDb (slot), 0.5);

        // Below reference the machine is clean; above the 3 % point distortion and compression
        // keep growing.
        const double ref = referenceInputDb();
        const auto low = measureSine (*m, 1000.0, ref - 20.0);
        const auto atRef = measureSine (*m, 1000.0, ref);
        const auto hot = measureSine (*m, 1000.0, ref + mol + 6.0);
        EXPECT_LT (low.thd, 0.003);
        EXPECT_LT (atRef.h3, 0.01);
        EXPECT_GT (hot.h3, 0.05);
        EXPECT_LT (hot.gainDb, atRef.gainDb - 0.5);
    }
}

TEST (TapeMachine, RichTapeHasEvenHarmonicsAndCleanTapeHasNot)
{
    const double level = referenceInputDb() + 6.0;
    for (int tone = 1; tone <= 4; ++tone)
    {
        SCOPED_TRACE (tone);
        auto clean = makeSlotMachine (4 * (tone - 1) + 1);
        auto rich = makeSlotMachine (4 * (tone - 1) + 3);
        EXPECT_LT (measureSine (*clean, 1000.0, level).h2, 0.001);
        EXPECT_GT (measureSine (*rich, 1000.0, level).h2, 0.003);
    }
}

TEST (TapeMachine, ResponseSitsWithinTheToneBand)
{
    // Published bands (+-2 dB around 1 kHz at -18 dBFS): MASTER 35 Hz-28 kHz, STUDIO 30 Hz-18
    // kHz, CASS 40 Hz-12 kHz; FLAT is wider than MASTER. Inner points must be inside +-2 dB,
    // outer points outside, with the factors 4/3 and 3/4 on frequency.
    struct Band
    {
        double low, high;
    };
    const Band bands[4] = {{12.0, 36000.0}, {35.0, 28000.0}, {30.0, 18000.0}, {40.0, 12000.0}};
    for (int slot = 1; slot <= numSlots; ++slot)
    {
        SCOPED_TRACE (slot);
        auto m = makeSlotMachine (slot);
        m->prepare (96000.0);
        const auto& b = bands[toneOf (slot) - 1];
        const double ref = measureSine (*m, 1000.0, -18.0).gainDb;
        auto dev = [&] (double f) { return std::abs (measureSine (*m, f, -18.0).gainDb - ref); };
        EXPECT_LE (dev (b.low * 4.0 / 3.0), 2.0);
        EXPECT_LE (dev (b.high * 0.75), 2.0);
        if (toneOf (slot) != 1)
        {
            EXPECT_GT (dev (b.low * 0.75), 2.0);
            EXPECT_GT (dev (std::min (b.high * 4.0 / 3.0, 40000.0)), 2.0);
        }
    }
}

TEST (TapeMachine, HeadBumpScalesWithTapeSpeed)
{
    // The bump sits at v / contour length: with the same heads, 30 ips puts it an octave above
    // 15 ips; the cassette's small heads put it near 60 Hz.
    auto peakOf = [] (int slot)
    {
        auto m = makeSlotMachine (slot);
        double best = -1.0e9, where = 0.0;
        for (double f = 20.0; f < 400.0; f *= 1.02)
        {
            const double g = std::abs (m->linearResponse (f));
            if (g > best)
            {
                best = g;
                where = f;
            }
        }
        return where;
    };
    const double master = peakOf (5), studio = peakOf (9), cass = peakOf (13);
    EXPECT_NEAR (master / studio, 2.0, 0.3);
    EXPECT_NEAR (studio, 54.0, 10.0);
    EXPECT_NEAR (cass, 60.0, 12.0);
}

TEST (WavFile, FloatRoundTripAndStereoIsRefused)
{
    const std::string path = testing::TempDir() + "tapesim_roundtrip.wav";
    const std::vector<float> samples = {0.0f, 0.5f, -1.5f, 12.0f, 1.0e-9f};
    ASSERT_NO_THROW (writeWav (path, samples, 88200.0));
    const WavData back = readWav (path);
    EXPECT_EQ (back.sampleRate, 88200.0);
    EXPECT_EQ (back.samples, samples);

    // Patch the channel count to 2: the reader refuses it.
    {
        std::FILE* f = std::fopen (path.c_str(), "r+b");
        ASSERT_NE (f, nullptr);
        std::fseek (f, 22, SEEK_SET);
        const unsigned char two[2] = {2, 0};
        std::fwrite (two, 1, 2, f);
        std::fclose (f);
    }
    EXPECT_THROW (readWav (path), std::runtime_error);
    EXPECT_THROW (readWav (path + ".missing"), std::runtime_error);
    std::remove (path.c_str());
}

// tapesim: runs the reference tape machines over WAVE files, aligns them and measures them.

#include "Measure.h"
#include "TapeMachine.h"
#include "WavFile.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace
{
void usage()
{
    std::fprintf (
        stderr,
        "usage:\n"
        "  tapesim --slot N --rate HZ [--oversample K] IN.wav OUT.wav\n"
        "                                              process a mono WAVE file through slot N; with\n"
        "                                              K > 1 the machine runs at K x HZ on the file\n"
        "                                              resampled up, and its output comes back down\n"
        "  tapesim --measure --slot N [--rate HZ]      print the slot's measurements as JSON\n"
        "  tapesim --summary [--rate HZ]               print a table of all slots\n"
        "  tapesim --align                             fit record levels and playback gains\n");
}

// Slot 0 means none was given; `main` refuses it unless the mode covers all slots.
struct Options
{
    int slot = 0;
    double rate = 96000.0;
    int oversample = 1;
    bool measure = false, summary = false, align = false;
    std::vector<std::string> files;
};

// An option whose value is missing fails its own test and falls through to the check for a leading
// dash, so it is refused. Text that is not a number becomes 0, which the range checks here or the
// slot check in `main` turn away.
bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--slot" && i + 1 < argc)
            o.slot = std::atoi (argv[++i]);
        else if (a == "--rate" && i + 1 < argc)
            o.rate = std::atof (argv[++i]);
        else if (a == "--oversample" && i + 1 < argc)
            o.oversample = std::atoi (argv[++i]);
        else if (a == "--measure")
            o.measure = true;
        else if (a == "--summary")
            o.summary = true;
        else if (a == "--align")
            o.align = true;
        else if (!a.empty() && a[0] == '-')
            return false;
        else
            o.files.push_back (a);
    }
    // Oversampling applies to processing a file only.
    const bool fileOnly = o.oversample == 1 || !(o.measure || o.summary || o.align);
    // The product has its own limit: 96 kHz x 16 = 1536 kHz just passes, 192 kHz x 16 does not.
    return o.rate >= 8000.0 && o.rate <= 768000.0 && o.oversample >= 1 && o.oversample <= 16 &&
           o.rate * o.oversample <= 1536000.0 && fileOnly;
}

int processFile (const Options& o)
{
    try
    {
        WavData in = readWav (o.files[0]);
        // The rate is compared and not converted, because the machine's filters are designed for
        // `o.rate`; half a hertz allows for rounding.
        if (std::abs (in.sampleRate - o.rate) > 0.5)
        {
            std::fprintf (stderr,
                          "tapesim: %s is at %.0f Hz, not %.0f Hz\n",
                          o.files[0].c_str(),
                          in.sampleRate,
                          o.rate);
            return 1;
        }
        auto machine = makeSlotMachine (o.slot);
        if (o.oversample > 1)
        {
            const auto out = machine->processOversampled (
                o.rate, o.oversample, std::vector<double> (in.samples.begin(), in.samples.end()));
            // Writes over the input buffer, which fits because the oversampled result is as long
            // as the input.
            std::transform (out.begin(), out.end(), in.samples.begin(), [] (double v) { return (float) v; });
        }
        else
        {
            // The constructor has prepared the machine for 96 kHz, so the file's own rate has to
            // be set before processing.
            machine->prepare (o.rate);
            machine->process (in.samples.data(), (int) in.samples.size());
        }
        writeWav (o.files[1], in.samples, in.sampleRate);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "tapesim: %s\n", e.what());
        return 1;
    }
    return 0;
}

// Calls `fn` once for each slot, in no fixed order and from up to four threads at once. `fn` must
// therefore write only to its own slot's data, and an exception that leaves it ends the program.
template <typename Fn>
void forEachSlotInParallel (Fn&& fn)
{
    std::atomic<int> next{1};
    std::vector<std::thread> pool;
    // `hardware_concurrency` may return 0 when the count is unknown; the clamp then still starts
    // one thread.
    const int threads = std::clamp ((int) std::thread::hardware_concurrency(), 1, 4);
    for (int t = 0; t < threads; ++t)
        pool.emplace_back (
            [&]
            {
                // The atomic increment hands each number to one thread, so slow slots do not hold
                // up the others. A thread stops at the first number above 16.
                for (int s; (s = next++) <= numSlots;)
                    fn (s);
            });
    // The threads hold references to `next` and `fn`, so they must end before this function
    // returns; the caller can then read complete results.
    for (auto& t : pool)
        t.join();
}

// Fits each slot in two steps: first the record level that puts the 3 % point on its target, then
// the playback gain that brings the calibration gain to its target. The order matters, since the
// record level changes the gain. Both table values are replaced during the fit, so the old
// alignment does not influence it.
int align()
{
    struct Result
    {
        double recordLevel, playbackGain;
    };
    // One element more than there are slots, so that the slot number is the index; element 0 stays
    // unused.
    std::vector<Result> results (numSlots + 1);
    forEachSlotInParallel (
        [&] (int slot)
        {
            auto s = slotSettings (slot);
            const double target = slotMaximumOutputLevelDb (slot);
            // Halving in the logarithm gives the same relative accuracy across the range. After 22
            // steps the interval has shrunk from 6.9 to about 1.6e-6, or 0.00016 % of the level. A
            // solution outside 1e3..1e6 A/m would end at one of the bounds.
            double lo = std::log (1.0e3), hi = std::log (1.0e6); // log record level
            for (int i = 0; i < 22; ++i)
            {
                const double mid = 0.5 * (lo + hi);
                s.recordLevel = std::exp (mid);
                TapeMachine m (s);
                // A hotter record level reaches the 3 % point at a lower input level.
                (thirdHarmonicPointDb (m) > target ? lo : hi) = mid;
            }
            s.recordLevel = std::exp (0.5 * (lo + hi));
            // Unity gain makes `g` the gain of the machine without its playback level, so the
            // difference from the target is the whole correction: 6 dB short gives a factor of
            // 1.995.
            s.playbackGain = 1.0;
            TapeMachine m (s);
            const double g = calibrationGainDb (m, 3.0, 7);
            results[(size_t) slot] = {s.recordLevel, std::pow (10.0, (slotTargetGainDb (slot) - g) / 20.0)};
        });
    // Printed after all threads have finished, so the rows come out in slot order, ready for the
    // `alignments` table.
    for (int slot = 1; slot <= numSlots; ++slot)
        std::printf ("{ %.6e, %.6e }, // slot %d %s\n",
                     results[(size_t) slot].recordLevel,
                     results[(size_t) slot].playbackGain,
                     slot,
                     slotSettings (slot).name.c_str());
    return 0;
}

void printArray (const std::vector<double>& v)
{
    std::printf ("[");
    for (size_t i = 0; i < v.size(); ++i)
        std::printf ("%s%.6g", i ? "," : "", v[i]);
    std::printf ("]");
}

// Writes one JSON object piece by piece, so the brackets and commas in the `printf` calls depend
// on the order of the steps. One machine, prepared once, serves all the measurements.
int measure (const Options& o)
{
    auto m = makeSlotMachine (o.slot);
    m->prepare (o.rate);
    const double ref = referenceInputDb();
    const double levels[2] = {-18.0, ref + 6.0};

    std::vector<double> freqs;
    // Twelve points per octave, kept below the Nyquist frequency: the limit is 40 kHz at a rate of
    // 96 kHz and 21.6 kHz at 48 kHz.
    for (double f = 10.0; f <= std::min (40000.0, 0.45 * o.rate); f *= std::pow (2.0, 1.0 / 12.0))
        freqs.push_back (f);

    std::printf ("{\"slot\":%d,\"name\":\"%s\",\"rate\":%.0f,\"referenceInputDb\":%.4f,",
                 o.slot,
                 m->getSettings().name.c_str(),
                 o.rate,
                 ref);
    std::printf ("\"levelsDb\":[%.4f,%.4f],\"freqs\":", levels[0], levels[1]);
    printArray (freqs);
    std::printf (",\"response\":[");
    for (int l = 0; l < 2; ++l)
    {
        // The 1 kHz gain is taken again at each level, because compression changes it; each curve
        // is thus 0 dB at 1 kHz and shows only the shape.
        const double g1k = measureSine (*m, 1000.0, levels[l]).gainDb;
        std::vector<double> r;
        for (double f : freqs)
            r.push_back (measureSine (*m, f, levels[l]).gainDb - g1k);
        std::printf ("%s", l ? "," : "");
        printArray (r);
    }
    std::printf ("],\"band\":[");
    for (int l = 0; l < 2; ++l)
    {
        const auto b = measureBand (*m, levels[l]);
        std::printf ("%s[%.3f,%.3f]", l ? "," : "", b.lowHz, b.highHz);
    }
    std::vector<double> lv, thd, h3, h2, gain;
    // 121 levels, both ends included.
    for (double d = -30.0; d <= 30.0001; d += 0.5)
    {
        const auto s = measureSine (*m, 1000.0, ref + d);
        lv.push_back (d);
        thd.push_back (s.thd);
        h3.push_back (s.h3);
        h2.push_back (s.h2);
        gain.push_back (s.gainDb);
    }
    std::printf ("],\"sweepLevelsDb\":");
    printArray (lv);
    std::printf (",\"thd\":");
    printArray (thd);
    std::printf (",\"h3\":");
    printArray (h3);
    std::printf (",\"h2\":");
    printArray (h2);
    std::printf (",\"gainDb\":");
    printArray (gain);
    std::printf (",\"h3PointDb\":%.4f,\"targetMolDb\":%.4f",
                 thirdHarmonicPointDb (*m),
                 slotMaximumOutputLevelDb (o.slot));
    // Uses the default noise length and seed, whereas `align()` fits with 3 s and seed 7, so a
    // small error can remain even for a freshly aligned slot.
    const double cg = calibrationGainDb (*m);
    std::printf (",\"calibration\":{\"gainDb\":%.4f,\"targetDb\":%.4f,\"trimDb\":%.5f,\"errorDb\":%.4f}",
                 cg,
                 slotTargetGainDb (o.slot),
                 slotLevelTrimDb (o.slot),
                 cg - slotTargetGainDb (o.slot));

    // Loops of the tape core for a 100 Hz tone at several levels above reference.
    std::printf (",\"loops\":[");
    const double loopLevels[4] = {0.0, 6.0, 12.0, 24.0};
    for (int l = 0; l < 4; ++l)
    {
        // Starts each level from demagnetised tape, so the louder loop before it leaves no trace.
        m->reset();
        // Levels are RMS; the square root of 2 turns them into the sine's peak.
        const double amp = std::sqrt (2.0) * std::pow (10.0, (ref + loopLevels[l]) / 20.0);
        const int period = (int) std::lround (o.rate / 100.0);
        std::vector<double> hh, mm;
        for (int i = 0; i < period * 6; ++i)
        {
            m->processSample (amp * std::sin (2.0 * 3.14159265358979 * 100.0 * i / o.rate));
            // Five periods let the filters and the loop settle, and the sixth is kept. Every
            // fourth sample is enough for a picture: 240 points at 96 kHz.
            if (i >= period * 5 && i % 4 == 0)
            {
                hh.push_back (m->lastField());
                mm.push_back (m->lastMagnetisation());
            }
        }
        std::printf ("%s{\"levelDb\":%.1f,\"h\":", l ? "," : "", loopLevels[l]);
        printArray (hh);
        std::printf (",\"m\":");
        printArray (mm);
        std::printf ("}");
    }
    // The major loop of the same tape without bias (c as formulated), for comparison.
    {
        // These settings still hold the c from before biasing, because `prepare` adds the bias to
        // its own copy.
        auto p = m->getSettings().tape;
        JilesAtherton core (p);
        std::vector<double> hh, mm;
        const int n = 4000;
        // The first quarter period takes the field from zero to its peak of 5a along the initial
        // curve, which is skipped. The 4000 steps after it form one closed loop, stored as 500
        // points.
        for (int i = 1; i <= n * 5 / 4; ++i)
        {
            const double h = 5.0 * p.a * std::sin (2.0 * 3.14159265358979 * i / n);
            // The step length has no real effect: the slope is proportional to dH/dt, so the time
            // cancels and only the change of field counts.
            const double mv = core.process (h, 1.0e-4);
            if (i > n / 4 && i % 8 == 0)
            {
                hh.push_back (h);
                mm.push_back (mv);
            }
        }
        std::printf (",{\"levelDb\":null,\"unbiased\":true,\"h\":");
        printArray (hh);
        std::printf (",\"m\":");
        printArray (mm);
        std::printf ("}");
    }
    std::printf ("]}\n");
    return 0;
}

// Measures all slots in parallel, each on its own machine, and prints only after the threads have
// ended, so the table is in slot order.
int summary (const Options& o)
{
    struct Row
    {
        Band small, ref, hot;
        double mol, cal;
    };
    std::vector<Row> rows (numSlots + 1);
    forEachSlotInParallel (
        [&] (int slot)
        {
            auto m = makeSlotMachine (slot);
            m->prepare (o.rate);
            rows[(size_t) slot] = {measureBand (*m, -40.0),
                                   measureBand (*m, -18.0),
                                   measureBand (*m, referenceInputDb() + 6.0),
                                   thirdHarmonicPointDb (*m),
                                   calibrationErrorDb (*m, slot)};
        });
    std::printf (
        "slot name          cal.err  3%%pt(target)  band@-40dBFS        band@-18dBFS        band@ref+6\n");
    for (int s = 1; s <= numSlots; ++s)
    {
        // `cal` is the level error against the input in dB, and `mol` stands beside its target in
        // brackets, so a poor alignment shows in either column.
        const auto& r = rows[(size_t) s];
        std::printf (
            "%4d %-12s %+7.2f  %5.2f (%4.2f)  %6.1f Hz-%5.1f kHz  %6.1f Hz-%5.1f kHz  %6.1f Hz-%5.1f kHz\n",
            s,
            slotSettings (s).name.c_str(),
            r.cal,
            r.mol,
            slotMaximumOutputLevelDb (s),
            r.small.lowHz,
            r.small.highHz / 1000.0,
            r.ref.lowHz,
            r.ref.highHz / 1000.0,
            r.hot.lowHz,
            r.hot.highHz / 1000.0);
    }
    return 0;
}
} // namespace

// `--align` comes before `--summary`, and both before the slot check because they cover all slots.
// `--rate` is not passed to `align()`. The exit code is 2 for wrong usage and 1 for a failure
// while processing a file.
int main (int argc, char** argv)
{
    Options o;
    if (!parse (argc, argv, o))
    {
        usage();
        return 2;
    }
    if (o.align)
        return align();
    if (o.summary)
        return summary (o);
    if (o.slot < 1 || o.slot > numSlots)
    {
        usage();
        return 2;
    }
    if (o.measure)
        return measure (o);
    if (o.files.size() != 2)
    {
        usage();
        return 2;
    }
    return processFile (o);
}

/*
 * Turns a slot number into a complete set of machine settings and runs audio through the recorder
 * those settings describe. A slot's settings come from a tone (transport and equalisation), then
 * changes for the tape, then the fitted levels from the alignment table. `prepare` turns them into
 * filters and a hysteresis core, and each sample then passes through record equaliser, field
 * scaling, core, playback equaliser and head filter. The filters and the core belong to one sample
 * rate and carry state, so a new rate needs `prepare` and an unrelated signal needs `reset`. The
 * slot functions at the end supply the targets that the alignment and the measurements compare
 * against.
 */
#include "TapeMachine.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double metresPerInch = 0.0254;

// Record level (A/m per unit input) and playback gain found by `tapesim --align`.
struct Alignment
{
    double recordLevel;
    double playbackGain;
};
// Indexed by slot - 1, so the rows must stay in slot order, as `align()` prints them. A missing
// row would be zero-filled, and its zero playback gain would silence the slot.
constexpr Alignment alignments[numSlots] = {
#include "Alignment.inc"
};

// 3 % third-harmonic point above reference: a property of the formulation, lowered on the
// cassette's narrow track and thin coating.
constexpr double tapeMolDb[4] = {9.0, 8.0, 7.5, 7.25};
// Added to the tape's figure by tone: slot 16 (tone 4, tape 4) gives 7.25 - 1.0 = 6.25 dB.
constexpr double toneMolOffsetDb[4] = {0.5, 0.5, 0.0, -1.0};

// Fields that a case leaves out keep the defaults of `MachineSettings`; FLAT, for example, keeps
// the 25 kHz boost limit.
MachineSettings toneSettings (int tone)
{
    MachineSettings s;
    s.name = Catalogue::toneNames[(size_t) (tone - 1)];
    switch (tone)
    {
        case 1: // FLAT: an ideal wide-band 30 ips transport
            s.speedIps = 30.0;
            s.hfTimeConstant = 17.5e-6;
            s.gapMicrons = 1.5;
            s.spacingMicrons = 0.05;
            s.thicknessMicrons = 1.0;
            s.lossCompensationDb = 12.0;
            // Zero makes `prepare` leave out the bump filter.
            s.bumpHz = 0.0;
            s.lowCutHz = 5.0;
            s.lowCutQ = 0.5;
            break;
        case 2: // MASTER: 30 ips mastering recorder, AES 17.5 us
            s.speedIps = 30.0;
            s.hfTimeConstant = 17.5e-6;
            s.gapMicrons = 3.0;
            s.spacingMicrons = 0.5;
            s.thicknessMicrons = 4.0;
            s.lossCompensationDb = 4.5;
            s.hfBoostLimitHz = 18000.0;
            // Tape speed in m/s over a 7 mm wavelength: 30 x 0.0254 = 0.762, giving about 109 Hz.
            // The literal does not follow `speedIps`, so change both together.
            s.bumpHz = 0.762 / 0.007;
            s.bumpDb = 1.0;
            s.bumpQ = 1.2;
            s.lowCutHz = 28.0;
            s.lowCutQ = 0.7;
            break;
        case 3: // STUDIO: 15 ips multitrack, NAB 50 us + 3180 us
            s.speedIps = 15.0;
            s.hfTimeConstant = 50.0e-6;
            s.lfTimeConstant = 3180.0e-6;
            s.gapMicrons = 3.0;
            s.spacingMicrons = 0.5;
            s.thicknessMicrons = 4.0;
            s.lossCompensationDb = 7.0;
            s.hfBoostLimitHz = 7000.0;
            s.bumpHz = 0.381 / 0.007;
            s.bumpDb = 1.5;
            s.bumpQ = 1.4;
            s.lowCutHz = 26.0;
            s.lowCutQ = 0.7;
            break;
        default: // CASS: 1.875 ips cassette deck, 3180 us + 120/70 us
            s.speedIps = 1.875;
            s.hfTimeConstant = 70.0e-6;
            s.lfTimeConstant = 3180.0e-6;
            s.hfBoostLimitHz = 4000.0;
            s.gapMicrons = 1.2;
            s.spacingMicrons = 0.25;
            s.thicknessMicrons = 1.5;
            s.lossCompensationDb = 16.0;
            s.bumpHz = 0.047625 / 0.0008;
            s.bumpDb = 1.2;
            s.bumpQ = 1.2;
            s.lowCutHz = 34.0;
            s.lowCutQ = 0.7;
            break;
    }
    return s;
}

// Must run after `toneSettings`, because some cases scale the values the tone has set.
void applyTape (MachineSettings& s, int tape, int tone)
{
    JilesAthertonParams p; // M_s 3.5e5, a 2.2e4, alpha 1.6e-3, k 2.7e4, c 0.17
    s.name += std::string (" ") + Catalogue::tapeNames[(size_t) (tape - 1)];
    switch (tape)
    {
        case 1: // CLN
            s.bias = 0.9;
            break;
        case 2: // WRM
            p.a = 2.6e4;
            p.c = 0.25;
            s.bias = 0.85;
            s.lowMidDb = 0.8;
            break;
        case 3: // RICH
            s.bias = 0.8;
            // In units of a: 0.08 x 2.2e4 = 1760 A/m, which shifts the loop off centre and so
            // creates even harmonics.
            s.fieldOffset = 0.08;
            break;
        default: // DARK
            s.bias = 0.88;
            s.spacingMicrons *= 1.6;
            s.hfTimeConstant *= 1.3;
            break;
    }
    // Replaces the cassette's 70 us, including the 91 us that DARK's factor of 1.3 has just
    // produced, so it has to follow the switch. DARK ends at 156 us.
    if (tone == 4 && (tape == 2 || tape == 4))
        s.hfTimeConstant = (tape == 4 ? 1.3 : 1.0) * 120.0e-6; // type I formulations
    // On the cassette DARK's losses and treble compression take much more off programme than off
    // a 0 VU tone; a lower bias lowers the tone's gain so that both meet the level trim.
    if (tone == 4 && tape == 4)
        s.bias = 0.63;
    s.tape = p;
}
} // namespace

// Example: 15 ips at 15 kHz records a 25.4 micron wavelength. With STUDIO's head that costs about
// 0.2 dB for the gap, 1.1 dB for spacing and 3.9 dB for thickness, 5.3 dB in all.
double headLoss (const MachineSettings& s, double f)
{
    if (f <= 0.0)
        return 1.0;
    const double lambda = s.speedIps * metresPerInch / f * 1.0e6; // microns
    const double x = pi * 1.11 * s.gapMicrons / lambda;
    // The limit of sin(x)/x is 1; the test avoids 0/0 at very long wavelengths, and the one for
    // `kd` does the same.
    const double gap = x < 1.0e-9 ? 1.0 : std::abs (std::sin (x) / x);
    const double spacing = std::pow (10.0, -54.6 * s.spacingMicrons / lambda / 20.0);
    const double kd = 2.0 * pi / lambda * s.thicknessMicrons;
    const double thickness = kd < 1.0e-9 ? 1.0 : (1.0 - std::exp (-kd)) / kd;
    return gap * spacing * thickness;
}

double alignedHeadLoss (const MachineSettings& s, double f)
{
    // The alignment compensates the losses fully where they are small and by at most
    // `lossCompensationDb` where they are large.
    const double l = headLoss (s, f);
    const double eps = std::pow (10.0, -s.lossCompensationDb / 20.0);
    // Scaled so that no loss (l = 1) stays exactly 1. With 7 dB of compensation, eps = 0.447, and
    // a loss of 5.3 dB shrinks to about 1.4 dB.
    return l * std::sqrt (1.0 + eps * eps) / std::sqrt (l * l + eps * eps);
}

TapeMachine::TapeMachine (MachineSettings s)
    : settings (std::move (s))
{
    // Makes the machine usable at once, at 96 kHz; any other rate needs another call.
    prepare (96000.0);
}

void TapeMachine::prepare (double sampleRate)
{
    rate = sampleRate;
    dt = 1.0 / rate;
    const auto& s = settings;

    recordEq.stages.clear();
    playbackEq.stages.clear();

    const double hfLimitTc = 1.0 / (2.0 * pi * s.hfBoostLimitHz);
    // The boost rises from the standard corner and levels off at the limit, so it exists only if
    // the limit lies higher. STUDIO: 50 us against 22.7 us gives at most 6.8 dB. Playback gets the
    // exact reciprocal, so the pair cancels in the linear response and only changes how hard
    // treble drives the core.
    if (s.hfTimeConstant > hfLimitTc)
    {
        const auto pre = Biquad::firstOrder (s.hfTimeConstant, hfLimitTc, rate);
        recordEq.stages.push_back (pre);
        playbackEq.stages.push_back (pre.inverse());
    }
    if (s.lfTimeConstant > 0.0)
    {
        // The gain at DC is the ratio of the two time constants, so a limit of 4 boosts the lowest
        // frequencies by about 12 dB before the core.
        const auto pre =
            Biquad::lowShelfTimeConstants (s.lfTimeConstant, s.lfTimeConstant * s.lfBoostLimit, rate);
        recordEq.stages.push_back (pre);
        playbackEq.stages.push_back (pre.inverse());
    }
    if (s.bumpHz > 0.0 && s.bumpDb != 0.0)
        playbackEq.stages.push_back (Biquad::peak (s.bumpHz, s.bumpQ, s.bumpDb, rate));
    if (s.lowMidDb != 0.0)
        playbackEq.stages.push_back (Biquad::peak (s.lowMidHz, 0.7, s.lowMidDb, rate));
    playbackEq.stages.push_back (Biquad::highPass (s.lowCutHz, s.lowCutQ, rate));
    playbackEq.stages.push_back (Biquad::highPass1 (2.0, rate)); // the reproduce head passes no DC

    // Head losses as a minimum-phase FIR, on a grid fine enough for the low-speed losses.
    const int numTaps = std::max (32, (int) std::lround (128.0 * rate / 96000.0));
    // Fixed, while the tap count follows the rate to keep the filter about 1.33 ms long: 128 taps
    // at 96 kHz, 64 at 48 kHz.
    const int gridSize = 8192;
    std::vector<double> mag ((size_t) gridSize / 2 + 1);
    for (size_t k = 0; k < mag.size(); ++k)
        mag[k] = alignedHeadLoss (s, (double) k * rate / gridSize);
    headFilter.setTaps (minimumPhaseFir (mag, numTaps));

    // Works on a copy, so repeated calls do not add the bias twice and `settings.tape` keeps the
    // formulated c. With c = 0.17 and bias 0.9 the core gets 0.917.
    auto p = s.tape;
    p.c += s.bias * (1.0 - p.c);
    core.setParams (p);
    hOffset = s.fieldOffset * p.a;
    reset();
}

void TapeMachine::reset() noexcept
{
    recordEq.reset();
    playbackEq.reset();
    headFilter.reset();
    core.reset();
}

double TapeMachine::processSample (double x) noexcept
{
    // Record level and playback gain are read from the settings for each sample, so changing them
    // needs no `prepare`; changes to filters, bias or offset do.
    const double h = settings.recordLevel * recordEq.process (x) + hOffset;
    const double m = core.process (h, dt) / settings.tape.ms;
    return settings.playbackGain * headFilter.process (playbackEq.process (m));
}

void TapeMachine::process (float* data, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        data[i] = (float) processSample ((double) data[i]);
}

std::vector<double> TapeMachine::processOversampled (double sampleRate, int oversample, std::vector<double> x)
{
    const auto run = [this] (std::vector<double>& signal)
    {
        for (auto& v : signal)
            v = processSample (v);
    };
    // Also clears the state, so each call is a separate run. The machine stays at the higher rate
    // afterwards: 48 kHz with a factor of 4 leaves it at 192 kHz.
    prepare (sampleRate * std::max (1, oversample));
    if (oversample <= 1)
    {
        run (x);
        return x;
    }
    return IntegerResampler (oversample).oversampled (std::move (x), run);
}

std::complex<double> TapeMachine::linearResponse (double f) const noexcept
{
    // Leaves out the record level and playback gain as well as the core, so it shows the
    // response's shape and not the machine's gain.
    return recordEq.response (f, rate) * playbackEq.response (f, rate) * headFilter.response (f, rate);
}

MachineSettings slotSettings (int slot)
{
    if (slot < 1 || slot > numSlots)
        throw std::out_of_range ("slot must be 1..16");
    // Slot 7 gives tone 6 / 4 + 1 = 2 and tape 6 % 4 + 1 = 3.
    const int tone = (slot - 1) / Catalogue::numTapes + 1;
    const int tape = (slot - 1) % Catalogue::numTapes + 1;
    auto s = toneSettings (tone);
    applyTape (s, tape, tone);
    s.recordLevel = alignments[slot - 1].recordLevel;
    s.playbackGain = alignments[slot - 1].playbackGain;
    return s;
}

std::unique_ptr<TapeMachine> makeSlotMachine (int slot)
{
    return std::make_unique<TapeMachine> (slotSettings (slot));
}

double slotLevelTrimDb (int slot)
{
    // There is no range check here, so the caller must pass 1..16.
    return Catalogue::levelTrimDb<double>[(size_t) (slot - 1)];
}

double slotMaximumOutputLevelDb (int slot)
{
    const int tone = (slot - 1) / Catalogue::numTapes + 1;
    const int tape = (slot - 1) % Catalogue::numTapes + 1;
    return tapeMolDb[tape - 1] + toneMolOffsetDb[tone - 1];
}

double slotTargetGainDb (int slot)
{
    // The exponent joins the Bias factor at the input (1) with the compensation at the output,
    // because both act on the level outside the machine.
    return -slotLevelTrimDb (slot) -
           20.0 * std::log10 (std::pow (defaultBias, 1.0 + biasCompensationExponent));
}

double referenceInputDb()
{
    return -18.0 + 20.0 * std::log10 (defaultBias);
}

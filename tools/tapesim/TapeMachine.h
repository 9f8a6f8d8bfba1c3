#pragma once

#include "Filters.h"
#include "JilesAtherton.h"
#include "models/Catalogue.h"

#include <memory>
#include <string>

/** Everything that defines one reference machine: transport, equalisation, tape and heads.
    The reason for every value is given in README.md. */
struct MachineSettings
{
    std::string name;

    // Transport
    double speedIps = 30.0; ///< tape speed in inches per second

    // Record equalisation (pre-emphasis) and the matching playback de-emphasis
    double hfTimeConstant = 17.5e-6; ///< standard high-frequency time constant (s)
    double hfBoostLimitHz = 25000.0; ///< frequency where the record boost stops rising
    double lfTimeConstant = 0.0;     ///< standard low-frequency time constant (s), 0 for none
    double lfBoostLimit = 4.0;       ///< ratio of the limiting to the standard LF time constant

    // Record level and bias
    double recordLevel = 1.0e4; ///< field (A/m) per unit of input at the record head
    double bias = 0.9;        ///< 0..1; share of the irreversible magnetisation that AC bias makes reversible
    double fieldOffset = 0.0; ///< static field in units of a (asymmetry, even harmonics)

    // Tape
    JilesAthertonParams tape;

    // Reproduce head
    double gapMicrons = 2.0;          ///< effective reproduce gap length
    double spacingMicrons = 0.2;      ///< head-to-tape spacing (55 dB per wavelength)
    double thicknessMicrons = 3.0;    ///< effective recorded depth of the coating
    double lossCompensationDb = 12.0; ///< largest boost the alignment gives against head losses

    // Head bump (low-frequency contour effect) and low cut
    double bumpHz = 0.0; ///< contour resonance; scales with tape speed
    double bumpDb = 0.0;
    double bumpQ = 1.0;
    double lowCutHz = 5.0; ///< second-order low cut below the bump
    double lowCutQ = 0.5;

    // Tape formulation weight
    double lowMidDb = 0.0; ///< playback low-mid lift (warm formulations)
    double lowMidHz = 220.0;

    // Output
    double playbackGain = 1.0; ///< linear gain from M / M_s to the output
};

/** The magnitude of the reproduce head losses at frequency f (Hz) for the settings: gap loss,
    spacing loss and thickness loss, on the recorded wavelength v / f. */
double headLoss (const MachineSettings& s, double f);

/** The magnitude of the head losses after the alignment's limited compensation. */
double alignedHeadLoss (const MachineSettings& s, double f);

/**
    A reference tape recorder: record equaliser, record level and bias, the Jiles-Atherton tape
    core, reproduce head losses, head bump, playback de-emphasis and playback level.

    Every stage is causal and has no bulk delay, so the output is sample-aligned with the input.
    The machine is deterministic: the same input after `reset()` gives the same output.
*/
class TapeMachine
{
public:
    explicit TapeMachine (MachineSettings settings);

    /** Designs every filter for the sample rate and clears the state. Allocates; call before
        processing and whenever the rate changes. */
    void prepare (double sampleRate);

    /** Clears all state (demagnetised tape, silent filters). */
    void reset() noexcept;

    /** Processes n samples in place. */
    void process (float* data, int n) noexcept;

    /** Processes one sample. */
    double processSample (double x) noexcept;

    /** Prepares for `oversample` times `sampleRate` and runs x (at sampleRate) through the machine
        between the linear-phase resamplers of IntegerResampler, so that the core steps at the
        higher rate; the result is aligned with x and as long. With oversample 1 the same as
        prepare (sampleRate) and processing x. Allocates. */
    std::vector<double> processOversampled (double sampleRate, int oversample, std::vector<double> x);

    const MachineSettings& getSettings() const noexcept { return settings; }
    MachineSettings& getSettings() noexcept { return settings; }
    double getSampleRate() const noexcept { return rate; }

    /** The tape core's last field (A/m) and magnetisation (A/m), for loop pictures. */
    double lastField() const noexcept { return core.getH(); }
    double lastMagnetisation() const noexcept { return core.getM(); }
    JilesAtherton& getCore() noexcept { return core; }

    /** The linear part of the machine (everything except the tape core) at frequency f. */
    std::complex<double> linearResponse (double f) const noexcept;

private:
    MachineSettings settings;
    double rate = 96000.0;
    double dt = 1.0 / 96000.0;
    double hOffset = 0.0;
    BiquadChain recordEq;
    BiquadChain playbackEq;
    FirFilter headFilter;
    JilesAtherton core;
};

/** Number of catalogue slots: tape 1..4 x tone 1..4, slot = 4 (tone - 1) + tape. */
constexpr int numSlots = Catalogue::numSlots;

/** The settings of slot 1..16. */
MachineSettings slotSettings (int slot);

/** A machine for slot 1..16 (not yet prepared). */
std::unique_ptr<TapeMachine> makeSlotMachine (int slot);

/** The catalogue's level trim of slot 1..16 (dB). */
double slotLevelTrimDb (int slot);

/** The 3 % third-harmonic point the slot is aligned to, in dB above the reference level. */
double slotMaximumOutputLevelDb (int slot);

/** The machine gain (dB) the slot needs at the calibration condition: -trim - 0.3 x Bias dB. */
double slotTargetGainDb (int slot);

/** Default Bias of the plug-in, and the exponent of its output compensation (the output is
    scaled by Bias^biasCompensationExponent), both from the catalogue. */
constexpr double defaultBias = Catalogue::defaultBias<double>;
constexpr double biasCompensationExponent = -Catalogue::biasCompensationExponent<double>;

/** The reference level (0 VU) at the machine's input, as RMS dBFS: -18 dBFS at the plug-in's
    input times the default Bias. */
double referenceInputDb();

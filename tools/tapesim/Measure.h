#pragma once

#include "TapeMachine.h"

#include <vector>

/** Fundamental and harmonics of a machine's response to a steady sine. */
struct SineMeasurement
{
    double gainDb = 0.0; ///< output fundamental / input amplitude
    double h2 = 0.0;     ///< second harmonic / fundamental (linear)
    double h3 = 0.0;     ///< third harmonic / fundamental (linear)
    double thd = 0.0;    ///< sqrt(sum of harmonics 2..9 squared) / fundamental
};

/** Sends a sine of `rmsDb` dBFS RMS at `freq` Hz through the machine from a reset state and
    measures the settled output over a whole number of periods. */
SineMeasurement measureSine (TapeMachine& machine, double freq, double rmsDb);

/** Frequencies (Hz) within +-2 dB of the 1 kHz gain, searched outwards from 1 kHz. */
struct Band
{
    double lowHz = 0.0;
    double highHz = 0.0;
};
Band measureBand (TapeMachine& machine, double rmsDb, double maxHz = 40000.0);

/** Input level (dB above the reference level) where the third harmonic of 1 kHz reaches
    `ratio` (3 % by default), found by bisection between -10 and +30 dB. */
double thirdHarmonicPointDb (TapeMachine& machine, double ratio = 0.03);

/** Deterministic pink noise from 10 Hz to 22 kHz (band-limited like a 2x oversampler's
    output), scaled to `rmsDb` dBFS RMS; the same spectrum at every sample rate. */
std::vector<float> pinkNoise (double sampleRate, double seconds, double rmsDb, unsigned seed = 1);

/** Machine gain (dB, output RMS / input RMS) for pink noise at the calibration level. */
double calibrationGainDb (TapeMachine& machine, double seconds = 1.5, unsigned seed = 1);

/** The overall level error (dB) of the plug-in chain at the calibration condition:
    machine gain + 0.3 x Bias (dB) + trim; 0 means the output equals the input level. */
double calibrationErrorDb (TapeMachine& machine, int slot, unsigned seed = 1, double seconds = 1.5);

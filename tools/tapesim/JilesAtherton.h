#pragma once

/** Parameters of the Jiles-Atherton hysteresis model, in SI units (A/m). */
struct JilesAthertonParams
{
    double ms = 3.5e5;     ///< saturation magnetisation M_s
    double a = 2.2e4;      ///< anhysteretic shape parameter
    double alpha = 1.6e-3; ///< inter-domain coupling
    double k = 2.7e4;      ///< pinning constant (sets the loop width)
    double c = 0.17;       ///< reversible fraction of the magnetisation
};

/** Langevin function L(x) = coth x - 1/x, with its series near 0. */
double langevin (double x) noexcept;

/** Derivative L'(x) = 1/x^2 - 1/sinh^2 x, with its series near 0. */
double langevinDerivative (double x) noexcept;

/**
    The magnetisation of a tape particle ensemble driven by a field H(t).

    The time-domain form of the Jiles-Atherton equation is integrated with the classical
    fourth-order Runge-Kutta method. Between two input samples the field is interpolated
    linearly, so dH/dt is constant over a sample interval; each sample interval is split into
    at least `minSubsteps` steps (2 by default: the solver runs at twice the sample rate), and
    into more when the field moves by more than a fraction of the pinning constant in one
    sample, which keeps the stiff irreversible term stable at any drive.

    The processing is deterministic and allocation-free.
*/
class JilesAtherton
{
public:
    explicit JilesAtherton (const JilesAthertonParams& p = {}) noexcept;

    void setParams (const JilesAthertonParams& p) noexcept;
    const JilesAthertonParams& getParams() const noexcept { return params; }

    /** Sets the fixed lower and upper bound of Runge-Kutta steps per sample interval. */
    void setSubsteps (int minSteps, int maxSteps) noexcept;

    /** Demagnetised state: M = 0 at H = 0. */
    void reset() noexcept;

    /** Advances from the previous field value to h over one sample interval of length dt
        seconds and returns the magnetisation M (A/m) at the end of it. */
    double process (double h, double dt) noexcept;

    double getM() const noexcept { return m; }
    double getH() const noexcept { return hPrev; }

    /** dM/dt for magnetisation mm at field hh moving at hDot (A/m per second). */
    double derivative (double mm, double hh, double hDot) const noexcept;

    /** The anhysteretic magnetisation at field hh and magnetisation mm. */
    double anhysteretic (double mm, double hh) const noexcept;

private:
    JilesAthertonParams params;
    int minSubsteps = 2;
    int maxSubsteps = 64;
    double m = 0.0;
    double hPrev = 0.0;
};

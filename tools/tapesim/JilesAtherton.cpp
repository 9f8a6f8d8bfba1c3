#include "JilesAtherton.h"

#include <algorithm>
#include <cmath>

namespace
{
/** L(x) and L'(x) from one exponential. */
inline void langevinPair (double x, double& l, double& dl) noexcept
{
    const double ax = std::abs (x);
    if (ax < 1.0e-2)
    {
        const double x2 = x * x;
        l = x / 3.0 - x * x2 / 45.0 + 2.0 * x * x2 * x2 / 945.0;
        dl = 1.0 / 3.0 - x2 / 15.0 + 2.0 * x2 * x2 / 189.0;
        return;
    }
    const double e = std::exp (-2.0 * ax); // coth|x| = (1 + e) / (1 - e), 1/sinh^2 = 4e / (1 - e)^2
    const double om = 1.0 - e;
    const double coth = (1.0 + e) / om;
    l = (x > 0.0 ? coth : -coth) - 1.0 / x;
    dl = 1.0 / (x * x) - 4.0 * e / (om * om);
}
} // namespace

double langevin (double x) noexcept
{
    const double ax = std::abs (x);
    if (ax < 1.0e-2)
        return x / 3.0 - x * x * x / 45.0 + 2.0 * std::pow (x, 5) / 945.0;
    if (ax > 30.0)
        return (x > 0 ? 1.0 : -1.0) - 1.0 / x;
    return 1.0 / std::tanh (x) - 1.0 / x;
}

double langevinDerivative (double x) noexcept
{
    const double ax = std::abs (x);
    if (ax < 1.0e-2)
    {
        const double x2 = x * x;
        return 1.0 / 3.0 - x2 / 15.0 + 2.0 * x2 * x2 / 189.0;
    }
    if (ax > 30.0)
        return 1.0 / (x * x); // 1/sinh^2 is below 1e-25 here
    const double s = std::sinh (x);
    return 1.0 / (x * x) - 1.0 / (s * s);
}

JilesAtherton::JilesAtherton (const JilesAthertonParams& p) noexcept
    : params (p)
{
}

void JilesAtherton::setParams (const JilesAthertonParams& p) noexcept
{
    params = p;
}

void JilesAtherton::setSubsteps (int minSteps, int maxSteps) noexcept
{
    minSubsteps = std::max (1, minSteps);
    maxSubsteps = std::max (minSubsteps, maxSteps);
}

void JilesAtherton::reset() noexcept
{
    m = 0.0;
    hPrev = 0.0;
}

double JilesAtherton::anhysteretic (double mm, double hh) const noexcept
{
    return params.ms * langevin ((hh + params.alpha * mm) / params.a);
}

double JilesAtherton::derivative (double mm, double hh, double hDot) const noexcept
{
    if (hDot == 0.0)
        return 0.0;

    const auto& p = params;
    const double q = (hh + p.alpha * mm) / p.a;
    double lq, dq;
    langevinPair (q, lq, dq);
    const double man = p.ms * lq;
    const double dlq = p.ms / p.a * dq;
    const double delta = hDot > 0.0 ? 1.0 : -1.0;
    const double diff = man - mm;

    double irreversible = 0.0;
    if (delta * diff > 0.0 && p.c < 1.0)
    {
        // The denominator (1-c) delta k - alpha (Man - M) keeps the sign of delta for any
        // physical state; it is bounded away from zero so that an extreme state cannot
        // divide by (almost) nothing.
        double den = (1.0 - p.c) * delta * p.k - p.alpha * diff;
        const double minDen = 0.05 * (1.0 - p.c) * p.k;
        if (delta * den < minDen)
            den = delta * minDen;
        irreversible = (1.0 - p.c) * diff / den;
    }

    const double reversible = p.c * dlq;
    double den = 1.0 - p.c * p.alpha * dlq;
    if (den < 0.05)
        den = 0.05;
    return (irreversible + reversible) * hDot / den;
}

double JilesAtherton::process (double h, double dt) noexcept
{
    const double h0 = hPrev;
    const double dh = h - h0;
    hPrev = h;
    if (dh == 0.0)
        return m;

    const double hDot = dh / dt;
    const double stepField = 0.5 * params.k; // RK4 is stable for field steps below about 2.8 k
    int steps = (int) std::ceil (std::abs (dh) / stepField);
    steps = std::clamp (steps, minSubsteps, maxSubsteps);
    const double tau = dt / steps;

    double mm = m;
    for (int i = 0; i < steps; ++i)
    {
        const double ha = h0 + dh * (double) i / steps;
        const double hm = h0 + dh * (i + 0.5) / steps;
        const double hb = h0 + dh * (double) (i + 1) / steps;
        const double k1 = derivative (mm, ha, hDot);
        const double k2 = derivative (mm + 0.5 * tau * k1, hm, hDot);
        const double k3 = derivative (mm + 0.5 * tau * k2, hm, hDot);
        const double k4 = derivative (mm + tau * k3, hb, hDot);
        double next = mm + tau / 6.0 * (k1 + 2.0 * k2 + 2.0 * k3 + k4);

        // The irreversible part moves towards the anhysteretic curve and never past it; a step
        // that overshoots it is held at the curve (plus the reversible share of the move).
        const double manA = anhysteretic (mm, ha);
        const double manB = anhysteretic (next, hb);
        if ((hDot > 0.0 && mm < manA && next > manB) || (hDot < 0.0 && mm > manA && next < manB))
            next = manB;
        if (!std::isfinite (next))
            next = mm;
        mm = std::clamp (next, -params.ms, params.ms);
    }
    m = mm;
    return m;
}

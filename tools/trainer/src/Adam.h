/*
 * Updates the float parameters in place from a double gradient; reset must first size both moment
 * vectors to the parameter count, since step indexes them unchecked.
 */
#pragma once

#include "Parameters.h"

#include <cmath>
#include <vector>

namespace vtrain
{
/** Adam (Kingma and Ba) with bias correction, beta1 0.9, beta2 0.999, epsilon 1e-8. */
struct Adam
{
    void reset (size_t n)
    {
        m.assign (n, 0.0);
        v.assign (n, 0.0);
        steps = 0;
    }

    void step (Parameters& p, const std::vector<double>& gradient, double learningRate)
    {
        // Counted before use, because at 0 both divisors would be 0. At step 1 c1 is 0.1, so m /
        // c1 gives back the raw gradient.
        ++steps;
        const double c1 = 1.0 - std::pow (beta1, double (steps));
        const double c2 = 1.0 - std::pow (beta2, double (steps));
        for (size_t i = 0; i < p.size(); ++i)
        {
            m[i] = beta1 * m[i] + (1.0 - beta1) * gradient[i];
            v[i] = beta2 * v[i] + (1.0 - beta2) * gradient[i] * gradient[i];
            p[i] = float (p[i] - learningRate * (m[i] / c1) / (std::sqrt (v[i] / c2) + epsilon));
        }
    }

    static constexpr double beta1 = 0.9, beta2 = 0.999, epsilon = 1e-8;
    std::vector<double> m, v;
    long long steps = 0;
};
} // namespace vtrain

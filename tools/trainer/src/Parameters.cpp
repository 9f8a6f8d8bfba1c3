#include "Parameters.h"

#include <cmath>
#include <random>

namespace vtrain
{
Parameters initialParameters (unsigned long long seed, float forgetBias, float denseScale)
{
    std::mt19937_64 rng (seed);
    const double bound = 1.0 / std::sqrt (double (kHidden));
    // Uniform in [-bound, bound) from the generator's raw output, so that the draw does not depend on
    // the standard library's distribution implementation.
    auto uniform = [&] { return float ((double (rng() >> 11) * 0x1.0p-53 * 2.0 - 1.0) * bound); };
    Parameters p (param::count);
    for (int i = 0; i < param::count; ++i)
        p[size_t (i)] = uniform();
    // The stored form has two gate biases that add up; both start uniform, as in PyTorch.
    for (int g = 0; g < kGates; ++g)
        p[size_t (param::bias + g)] += uniform();
    for (int k = 0; k < kHidden; ++k)
        p[size_t (param::bias + kHidden + k)] += forgetBias * float (k) / float (kHidden - 1);
    for (int k = 0; k < kHidden; ++k)
        p[size_t (param::wlin + k)] *= denseScale;
    return p;
}
} // namespace vtrain

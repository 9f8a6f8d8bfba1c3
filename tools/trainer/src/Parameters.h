#pragma once

#include <vector>

namespace vtrain
{
constexpr int kHidden = 40;
constexpr int kGates = 4 * kHidden;

/** Positions of the network's parameters in one flat vector: the input kernel (one weight per gate
    row), the recurrent kernel (row-major, gate row by hidden unit), the gate bias (the sum of the two
    biases of the stored form), the output weights and the output bias. Gate rows follow the stored
    order: input gate, forget gate, cell candidate, output gate, 40 rows each. */
namespace param
{
    constexpr int wih = 0;
    constexpr int whh = wih + kGates;
    constexpr int bias = whh + kGates * kHidden;
    constexpr int wlin = bias + kGates;
    constexpr int blin = wlin + kHidden;
    constexpr int count = blin + 1;
} // namespace param

using Parameters = std::vector<float>;

/** PyTorch's default initialisation for this network (every weight and bias uniform in
    [-1/sqrt(40), 1/sqrt(40)], drawn from a generator seeded with `seed`), with `forgetBias` x k / 39
    added to the forget-gate bias of unit k. A forget gate that starts near 1 gives the unit a memory
    of hundreds of samples from the first update on, which the slow parts of a tape machine (its
    low cut and head bump) need and which training alone is slow to find. The output weights are
    multiplied by `denseScale`. */
Parameters initialParameters (unsigned long long seed, float forgetBias = 0.0f, float denseScale = 1.0f);
} // namespace vtrain

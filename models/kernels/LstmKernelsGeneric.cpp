/*  LSTM kernel written with Eigen alone: the path for processors without a hand-written kernel
    (ARM with NEON, or any other target Eigen supports), and a cross-check for the others.
*/

#include "LstmKernels.h"

#include <Eigen/Core>

namespace
{
using lstm::groupSize;
using lstm::groupStride;
using lstm::numGroups;
using lstm::numUnits;

using UnitVector = Eigen::Matrix<float, numUnits, 1>;
using GroupArray = Eigen::Array<float, groupSize, 1>;
using GroupSums = Eigen::Matrix<float, groupStride, 1>;

// Eigen's own logistic is accurate in absolute terms only (1e-3 relative near -9); this
// form keeps the relative error of exp.
template <typename ArrayExpression>
auto logistic (const ArrayExpression& x)
{
    // The result is an unevaluated Eigen expression, computed when the caller assigns it to an
    // array or map. For x = -9, exp (9) is about 8103, so the result is 1 / 8104, about 1.234e-4:
    // the small value comes from a division, not from subtracting nearly equal numbers.
    return (1.0f + (-x).exp()).inverse();
}

// Advances one chain by numSamples steps. With NumInputs == 2, control (k) becomes the second
// network input; with 1 the call is compiled out. Each input sample is read before the output at
// the same index is written, so input and output may be the same buffer.
template <int NumInputs, class Control>
void runBlock (const lstm::KernelWeights& w,
               lstm::KernelState& state,
               const float* input,
               float* output,
               int numSamples,
               Control control,
               int stride = 1) noexcept
{
    using InputVector = Eigen::Matrix<float, NumInputs, 1>;
    using RecurrentGroup = Eigen::Map<const Eigen::Matrix<float, groupStride, numUnits>>;
    using InputGroup = Eigen::Map<const Eigen::Matrix<float, groupStride, NumInputs>>;

    // The hidden state is worked on as a local copy and written back after the loop, whereas cell
    // maps the caller's memory and changes in place at every step.
    UnitVector h = Eigen::Map<const UnitVector> (state.hidden);
    // Every group multiplies by the whole hidden vector of the previous step, so new values
    // collect here; writing them into h directly would feed later groups a mix of two steps.
    UnitVector hNext;
    Eigen::Map<UnitVector> cell (state.cell);
    const Eigen::Map<const UnitVector> dense (w.dense);

    for (int k = 0; k < numSamples; ++k)
    {
        InputVector x;
        x[0] = input[k * stride];
        if constexpr (NumInputs == 2)
            x[1] = control (k);

        for (int g = 0; g < numGroups; ++g)
        {
            // One column of groupStride sums holds four runs of groupSize: input gate, forget
            // gate, candidate, output gate. The weights are stored per group and column by column,
            // so the offset into w.input depends on NumInputs: with two inputs, group 1 starts at
            // 2 * groupStride.
            GroupSums z = Eigen::Map<const GroupSums> (w.bias + g * groupStride);
            z.noalias() += InputGroup (w.input + g * NumInputs * groupStride) * x;
            z.noalias() += RecurrentGroup (w.recurrent + g * numUnits * groupStride) * h;

            const GroupArray i = logistic (z.segment<groupSize> (0).array());
            const GroupArray f = logistic (z.segment<groupSize> (groupSize).array());
            const GroupArray gc = z.segment<groupSize> (2 * groupSize).array().tanh();
            const GroupArray o = logistic (z.segment<groupSize> (3 * groupSize).array());
            // Evaluated into its own array because the old cell values are needed here, and the
            // new ones both for the store and for the tanh below.
            const GroupArray c = f * cell.segment<groupSize> (g * groupSize).array() + i * gc;
            cell.segment<groupSize> (g * groupSize) = c.matrix();
            hNext.segment<groupSize> (g * groupSize) = (o * c.tanh()).matrix();
        }
        // The input is added to the dense layer's result, so the network supplies a difference
        // from the dry signal: a dot product of 0.2, a bias of 0.05 and an input of 0.5 give 0.75.
        output[k * stride] = (dense.dot (hNext) + w.denseBias) + x[0];
        h = hNext;
    }
    Eigen::Map<UnitVector> (state.hidden) = h;
}

/** C chains in lock step, group by group: each group's weights serve every chain while they
    are in cache, and one chain's activations can run under the next chain's product.
*/
template <int C>
void runChains (const lstm::KernelWeights& w, const lstm::Chain* chains, int numSteps) noexcept
{
    using InputVector = Eigen::Matrix<float, 1, 1>;
    using RecurrentGroup = Eigen::Map<const Eigen::Matrix<float, groupStride, numUnits>>;
    using InputGroup = Eigen::Map<const Eigen::Matrix<float, groupStride, 1>>;

    constexpr auto count = static_cast<unsigned> (C);
    UnitVector h[count], hNext[count];
    for (int c = 0; c < C; ++c)
        h[c] = Eigen::Map<const UnitVector> (chains[c].state.hidden);
    const Eigen::Map<const UnitVector> dense (w.dense);

    for (int k = 0; k < numSteps; ++k)
    {
        // All chains' inputs for step k are fetched before any output of that step is written.
        // Chains may interleave in one buffer: with stride 2 and starts 0 and 1, step 3 reads
        // elements 6 and 7.
        InputVector x[count];
        for (int c = 0; c < C; ++c)
            x[c][0] = chains[c].input[k * chains[c].stride];

        for (int g = 0; g < numGroups; ++g)
        {
            const RecurrentGroup recurrent (w.recurrent + g * numUnits * groupStride);
            for (int c = 0; c < C; ++c)
            {
                // The state holds pointers, so this updates the caller's cells even through a
                // const Chain. Each chain needs its own state memory, or a shared cell would
                // advance more than once per step.
                Eigen::Map<UnitVector> cell (chains[c].state.cell);
                GroupSums z = Eigen::Map<const GroupSums> (w.bias + g * groupStride);
                z.noalias() += InputGroup (w.input + g * groupStride) * x[c];
                z.noalias() += recurrent * h[c];

                const GroupArray i = logistic (z.segment<groupSize> (0).array());
                const GroupArray f = logistic (z.segment<groupSize> (groupSize).array());
                const GroupArray gc = z.segment<groupSize> (2 * groupSize).array().tanh();
                const GroupArray o = logistic (z.segment<groupSize> (3 * groupSize).array());
                const GroupArray cg = f * cell.segment<groupSize> (g * groupSize).array() + i * gc;
                cell.segment<groupSize> (g * groupSize) = cg.matrix();
                hNext[c].template segment<groupSize> (g * groupSize) = (o * cg.tanh()).matrix();
            }
        }
        for (int c = 0; c < C; ++c)
        {
            chains[c].output[k * chains[c].stride] = (dense.dot (hNext[c]) + w.denseBias) + x[c][0];
            // Safe to replace only now, after all groups have used the previous step's h[c].
            h[c] = hNext[c];
        }
    }
    for (int c = 0; c < C; ++c)
        Eigen::Map<UnitVector> (chains[c].state.hidden) = h[c];
}

void plainChains (const lstm::KernelWeights& w,
                  const lstm::Chain* chains,
                  int numChains,
                  int numSteps) noexcept
{
    // Turns the run-time count into a template argument. A count outside 1 to 4 reaches the
    // default and leaves outputs and states untouched.
    switch (numChains)
    {
        case 1:
        {
            // Copies only the pointers, so runBlock still updates the chain's own hidden and cell
            // memory.
            lstm::KernelState state = chains->state;
            runBlock<1> (
                w, state, chains->input, chains->output, numSteps, [] (int) { return 0.0f; }, chains->stride);
            break;
        }
        case 2:
            runChains<2> (w, chains, numSteps);
            break;
        case 3:
            runChains<3> (w, chains, numSteps);
            break;
        case 4:
            runChains<4> (w, chains, numSteps);
            break;
        default:
            break;
    }
}

void plain (const lstm::KernelWeights& w, lstm::KernelState& s, const float* in, float* out, int n) noexcept
{
    // The lambda only fills the parameter; with one input it is never called.
    runBlock<1> (w, s, in, out, n, [] (int) { return 0.0f; });
}

void conditioned (const lstm::KernelWeights& w,
                  lstm::KernelState& s,
                  const float* in,
                  float* out,
                  int n,
                  const lstm::ControlRamp& ramp) noexcept
{
    // While ramping, the first sample is already one step past last: last = 0.2 and step = 0.1
    // give 0.3, then 0.4. The ramp is only read here, so moving last on for the next block is left
    // to the caller.
    runBlock<2> (w,
                 s,
                 in,
                 out,
                 n,
                 [&ramp] (int k)
                 { return ramp.ramping ? ramp.last + static_cast<float> (k + 1) * ramp.step : ramp.value; });
}

using Floats = Eigen::Map<const Eigen::ArrayXf>;
using FloatsOut = Eigen::Map<Eigen::ArrayXf>;

void exp (const float* in, float* out, int n) noexcept
{
    FloatsOut (out, n) = Floats (in, n).exp();
}

void sigmoid (const float* in, float* out, int n) noexcept
{
    FloatsOut (out, n) = logistic (Floats (in, n));
}

void tanh (const float* in, float* out, int n) noexcept
{
    FloatsOut (out, n) = Floats (in, n).tanh();
}

// Weighted sum of numTaps rows, sample by sample. taps[0] and past[0] are read unconditionally, so
// numTaps must be at least 1. Taps 0.25 and 0.75 over samples 4 and 8 give 1 + 6 = 7.
void interpolate (const float* const* past, const float* taps, int numTaps, float* out, int n) noexcept
{
    for (int i = 0; i < n; ++i)
    {
        float sum = taps[0] * past[0][i];
        for (int k = 1; k < numTaps; ++k)
            sum += taps[k] * past[k][i];
        out[i] = sum;
    }
}

// Entries are matched to KernelTable's members by position, so their order must follow that
// struct. Two slots are null in this table and cannot be called through it.
const lstm::KernelTable genericTable{
    &plain, &conditioned, &plainChains, &interpolate, nullptr, nullptr, &exp, &sigmoid, &tanh};
} // namespace

const lstm::KernelTable* lstm::genericKernelTable() noexcept
{
    // Points to an object with static storage, so it is never null and needs no release, whereas
    // sse2KernelTable returns null on targets without SSE2.
    return &genericTable;
}

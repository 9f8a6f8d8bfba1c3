/*
 * Runs an LSTM whose recurrent state comes from a chosen number of steps back, in one of two modes
 * that the design selects. With numTaps 0, the first `chains` slots each hold one recurrence and
 * position names the chain of the next sample. Otherwise the slots form a ring, position is the
 * slot written next, and the taps blend older slots into the state a step starts from. A ratio
 * passes through designFor to setDesign, which refills the slots and restarts position. Processing
 * a block moves position on by its length, wrapped, and both latest and the next block rely on
 * that.
 */
#include "StateDelay.h"

#include <algorithm>
#include <cmath>

StateDelay::Design StateDelay::lagrange (double delay, int firstDelay, int order) noexcept
{
    Design d;
    // At least order 1, so a design from here has two or more taps, which the kernel's delayed
    // loops require.
    order = std::clamp (order, 1, maxTaps - 1);
    // The longest tap stays short of the ring, so that the slot a step writes is never read.
    d.firstDelay = std::clamp (firstDelay, 1, ringSize - 1 - order);
    d.numTaps = order + 1;

    for (int k = 0; k < d.numTaps; ++k)
    {
        // Tap k's weight is 1 at its own delay and 0 at the others. For delay 2.5 over delays 2, 3
        // and 4 the weights are 0.375, 0.75 and -0.125, which sum to 1, so a steady state passes
        // through unchanged.
        double weight = 1.0;
        for (int j = 0; j < d.numTaps; ++j)
            if (j != k)
                weight *= (delay - (d.firstDelay + j)) / double (k - j);
        d.taps[(size_t) k] = (float) weight;
    }

    return d;
}

StateDelay::Design StateDelay::designFor (double ratio) noexcept
{
    ratio = std::clamp (ratio, 0.5, 5.0);
    // After the clamp this is at least 1, because std::round takes 0.5 away from zero, so the
    // chain count below can't become 0.
    const auto nearest = std::round (ratio);

    // The tolerance absorbs rounding in the division of two rates. A ratio of 5 is whole but
    // exceeds maxChains, so it falls through to the quadratic over delays 4, 5 and 6, where the
    // tap at 5 gets weight 1 and the others 0.
    if (std::abs (ratio - nearest) < 1.0e-9 && nearest <= maxChains)
    {
        Design d;
        d.chains = (int) nearest;
        return d;
    }

    // Delays below 1 don't exist in the ring, so the line through delays 1 and 2 is extended:
    // ratio 0.5 gives taps 1.5 and -0.5.
    if (ratio < 1.0)
        return lagrange (ratio, 1, 1);

    if (ratio < 1.5)
        return lagrange (ratio, 1, 3);

    // Centres the three delays on the nearest whole one: 2.5 rounds to 3 and reads delays 2, 3 and
    // 4. From 1.5 up nearest is at least 2, so the lower bound of 1 is already met.
    return lagrange (ratio, std::max (1, (int) nearest - 1), 2);
}

double StateDelay::ratioOf (double runRate, double trainingRate) noexcept
{
    return runRate > 0.0 && trainingRate > 0.0 ? runRate / trainingRate : 1.0;
}

void StateDelay::setRatio (double newRatio) noexcept
{
    // Stored as passed, before designFor clamps it, so getRatio can return a value outside the
    // range the design was made for. Calling setDesign directly leaves this field alone.
    ratio = newRatio;
    setDesign (designFor (newRatio));
}

void StateDelay::setDesign (const Design& newDesign) noexcept
{
    // This has to be a copy taken before design changes: latest finds the slot by the old design
    // and position, and the fill below overwrites the slot it refers to.
    const auto current = latest();
    design = newDesign;
    std::fill (slots.begin(), slots.end(), current);
    position = 0;
}

void StateDelay::setState (const float* hidden, const float* cell) noexcept
{
    // Gathered in a local before any slot is written, so the pointers may come from this object's
    // own getHidden and getCell.
    Slot state;
    std::copy_n (hidden, lstm::numUnits, state.hidden);
    std::copy_n (cell, lstm::numUnits, state.cell);
    std::fill (slots.begin(), slots.end(), state);
    position = 0;
}

void StateDelay::reset() noexcept
{
    // The design and ratio stay as they are; only the stored past and the phase go.
    std::fill (slots.begin(), slots.end(), Slot{});
    position = 0;
}

bool StateDelay::isFinite() const noexcept
{
    // Checks the whole ring, including slots the current design doesn't run. With exact chains,
    // the slots past the last chain keep what the latest fill put there, so a NaN spread by
    // setDesign is reported until reset or setState replaces it.
    return std::all_of (slots.begin(),
                        slots.end(),
                        [] (const Slot& s)
                        {
                            return std::all_of (std::begin (s.hidden),
                                                std::end (s.hidden),
                                                [] (float v) { return std::isfinite (v); }) &&
                                   std::all_of (std::begin (s.cell),
                                                std::end (s.cell),
                                                [] (float v) { return std::isfinite (v); });
                        });
}

const StateDelay::Slot& StateDelay::latest() const noexcept
{
    // The newest state is one place behind position. Adding the wrap length first keeps the
    // operand from going negative: with 3 chains and position 0, the last step ran in slot 2.
    if (design.numTaps == 0)
        return slots[(size_t) ((position + design.chains - 1) % design.chains)];

    return slots[(size_t) ((position + ringSize - 1) & (ringSize - 1))];
}

void StateDelay::interpolateInto (const lstm::KernelTable& kernels, Slot& target) const noexcept
{
    // The target is the slot the step writes, never one of those it reads; h and c of a slot
    // are one run of floats.
    const float* past[maxTaps];
    // Tap k lies firstDelay + k slots behind the one about to be written. Adding ringSize before
    // masking keeps the index non-negative near the start of the ring.
    for (int k = 0; k < design.numTaps; ++k)
        past[k] = slots[(size_t) ((position + ringSize - design.firstDelay - k) & (ringSize - 1))].hidden;

    kernels.interpolate (past, design.taps.data(), design.numTaps, target.hidden, lstm::stateFloats);
}

template <typename Step>
void StateDelay::runChains (const float* input, float* output, int numSamples, Step&& step) noexcept
{
    const auto chains = design.chains;

    if (chains == 1)
    {
        // A single chain lives in slot 0 with position at 0, so the block needs no gathering and
        // position needs no update.
        lstm::KernelState state{slots[0].hidden, slots[0].cell};
        step (state, input, output, numSamples, 0, 1);
        return;
    }

    // Each chain's samples are gathered, run in one kernel call and put back. The chains touch
    // disjoint samples, so processing in place is safe.
    constexpr int chunk = 256;
    float buffer[chunk];

    // In a block shorter than the number of chains, the later chains get no sample and keep their
    // state untouched.
    for (int m = 0; m < chains && m < numSamples; ++m)
    {
        auto& slot = slots[(size_t) ((position + m) % chains)];
        lstm::KernelState state{slot.hidden, slot.cell};
        // Rounds up the share of chain m: 10 samples over 3 chains give 4, 3 and 3 steps.
        const auto count = (numSamples - m + chains - 1) / chains;

        for (int done = 0; done < count; done += chunk)
        {
            const auto n = std::min (chunk, count - done);
            // The index within the whole block, not within the chunk, because the conditioned step
            // works out its control values from it.
            const auto first = m + done * chains;

            for (int i = 0; i < n; ++i)
                buffer[i] = input[first + i * chains];

            step (state, buffer, buffer, n, first, chains);

            for (int i = 0; i < n; ++i)
                output[first + i * chains] = buffer[i];
        }
    }

    // Names the chain of the sample after this block: 10 samples over 3 chains from position 0
    // leave 1, so splitting a signal into blocks differently doesn't change which chain a sample
    // meets.
    position = (position + numSamples) % chains;
}

template <typename Step>
void StateDelay::runInterpolated (
    const lstm::KernelTable& kernels, const float* input, float* output, int numSamples, Step&& step) noexcept
{
    // Each step interpolates its state into the ring slot it then overwrites with its own: the
    // oldest, which no tap reads.
    for (int k = 0; k < numSamples; ++k)
    {
        auto& slot = slots[(size_t) position];
        interpolateInto (kernels, slot);
        lstm::KernelState state{slot.hidden, slot.cell};
        // One sample per call, since the next step's taps may need the state this one writes. The
        // index k lets a conditioned step find its place on the ramp.
        step (state, input + k, output + k, 1, k, 1);
        // Moves on only after the step, when the slot holds the finished state that latest and
        // later taps will read.
        position = (position + 1) & (ringSize - 1);
    }
}

void StateDelay::process (const lstm::KernelTable& kernels,
                          const lstm::KernelWeights& weights,
                          const float* input,
                          float* output,
                          int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    // Several chains go to processTogether so that they run in pairs. It handles one state with 2
    // to maxChains chains itself and doesn't call back here, so the two functions don't recurse; a
    // design with more chains than its table holds would break that.
    if (design.numTaps == 0 && design.chains > 1)
    {
        auto* self = this;
        processTogether (kernels, weights, &self, &input, &output, 1, numSamples);
        return;
    }

    const auto step = [&] (lstm::KernelState& state, const float* in, float* out, int n, int, int)
    { kernels.plain (weights, state, in, out, n); };

    // Here numTaps 0 means a single chain. A one-tap design, which can come only from setDesign,
    // takes the step-by-step path even when the kernel has a delayed loop.
    if (design.numTaps == 0)
        runChains (input, output, numSamples, step);
    else if (kernels.delayedChain != nullptr && design.numTaps >= 2)
        runDelayedChain (kernels, weights, input, output, numSamples);
    else
        runInterpolated (kernels, input, output, numSamples, step);
}

void StateDelay::runDelayedChain (const lstm::KernelTable& kernels,
                                  const lstm::KernelWeights& weights,
                                  const float* input,
                                  float* output,
                                  int numSamples) noexcept
{
    // The kernel gets the ring as one run of floats starting at slot 0, plus the slot to write
    // first. It works on the slots in place, so only position is left to update here.
    const lstm::DelayedChain chain{slots[0].hidden, position, input, output};
    kernels.delayedChain (weights, &chain, tapsOf (design), numSamples);
    position = (position + numSamples) & (ringSize - 1);
}

lstm::DelayTaps StateDelay::tapsOf (const Design& design) noexcept
{
    lstm::DelayTaps delay{design.firstDelay, design.numTaps, {}};
    // Unused taps are copied too; numTaps tells the kernel how many count.
    std::copy (design.taps.begin(), design.taps.end(), delay.taps);
    return delay;
}

void StateDelay::processTogether (const lstm::KernelTable& kernels,
                                  const lstm::KernelWeights& weights,
                                  StateDelay* const* states,
                                  const float* const* inputs,
                                  float* const* outputs,
                                  int count,
                                  int numSamples) noexcept
{
    if (numSamples <= 0 || count <= 0)
        return;

    const auto chains = states[0]->design.chains;
    const auto together = std::all_of (states,
                                       states + count,
                                       [chains] (const StateDelay* s)
                                       { return s->design.numTaps == 0 && s->design.chains == chains; });

    const auto interpolatedPair =
        count == 2 && states[0]->design.numTaps > 0 && states[1]->design.numTaps > 0;

    // A refusal comes before any state is touched, so the paths below can still take the same
    // block from its start.
    if (interpolatedPair && runDelayedPair (kernels, weights, states, inputs, outputs, numSamples))
        return;

    // When the kernel has a delayed loop but the pair was refused, for example over different
    // taps, control falls through to process for each state instead.
    if (interpolatedPair && kernels.delayedChain == nullptr)
    {
        // Without the kernel's delayed loops, each step interpolates both states into the ring
        // slots they then overwrite, and runs the two steps in one two-chain call.
        for (int k = 0; k < numSamples; ++k)
        {
            lstm::Chain pair[2];

            for (int i = 0; i < 2; ++i)
            {
                // Each state uses its own position and taps, so the two may differ in both. They
                // must be distinct objects, as both slots are written in the same call.
                auto& slot = states[i]->slots[(size_t) states[i]->position];
                states[i]->interpolateInto (kernels, slot);
                pair[i] = {{slot.hidden, slot.cell}, inputs[i] + k, outputs[i] + k, 1};
            }

            kernels.plainChains (weights, pair, 2, 1);

            for (int i = 0; i < 2; ++i)
                states[i]->position = (states[i]->position + 1) & (ringSize - 1);
        }
        return;
    }

    // A lone plain chain gains nothing from pairing, and more than 2 * maxChains would overflow
    // the table below. Three states of 3 chains make 9, so each is run by process, which returns
    // here with one state and 3 chains.
    if (!together || count * chains == 1 || count * chains > 2 * maxChains)
    {
        for (int i = 0; i < count; ++i)
            states[i]->process (kernels, weights, inputs[i], outputs[i], numSamples);
        return;
    }

    // Sample k of a state belongs to its chain (position + k) mod chains. Every chain takes
    // numSamples / chains steps at the stride of the chains; the first numSamples mod chains
    // chains take one more. The kernel always runs two chains per call, a lone chain beside a
    // scratch copy of itself, so that every step of a chain is computed the same way whatever
    // the block sizes and however the chains fall into calls.
    constexpr int maxTogether = 2 * maxChains;
    std::array<lstm::Chain, maxTogether> pass{};
    Slot scratch;
    float scratchOutput = 0.0f;

    const auto fullSteps = numSamples / chains;
    const auto extra = numSamples % chains;

    // A kernel call gives its chains equal step counts, hence two rounds. For 10 samples and 3
    // chains, the first runs 3 steps on each chain over samples 0 to 8, and the second runs one
    // step on one chain at sample 9.
    for (const auto& [steps, offset, chainsRun] :
         {std::array<int, 3>{fullSteps, 0, chains}, std::array<int, 3>{1, fullSteps * chains, extra}})
    {
        if (steps == 0 || chainsRun == 0)
            continue;

        int inPass = 0;
        for (int i = 0; i < count; ++i)
        {
            auto* state = states[i];
            for (int m = 0; m < chainsRun; ++m)
            {
                // The same mapping holds in both rounds because offset is a multiple of chains;
                // position must therefore stay put until both are done.
                auto& slot = state->slots[(size_t) ((state->position + m) % chains)];
                pass[(size_t) inPass++] = {
                    {slot.hidden, slot.cell}, inputs[i] + offset + m, outputs[i] + offset + m, chains};
            }
        }

        for (int first = 0; first < inPass; first += 2)
        {
            lstm::Chain pair[2] = {pass[(size_t) first], pass[(size_t) first]};

            if (first + 1 < inPass)
            {
                pair[1] = pass[(size_t) first + 1];
            }
            else
            {
                std::copy_n (pair[0].state.hidden, lstm::numUnits, scratch.hidden);
                std::copy_n (pair[0].state.cell, lstm::numUnits, scratch.cell);
                // Stride 0 makes the companion reread one input sample and write its output to a
                // single float, however many steps run. Its state and output are discarded, and
                // the real slot is written by pair[0] alone.
                pair[1] = {{scratch.hidden, scratch.cell}, pair[0].input, &scratchOutput, 0};
            }

            kernels.plainChains (weights, pair, 2, steps);
        }
    }

    for (int i = 0; i < count; ++i)
        states[i]->position = (states[i]->position + numSamples) % chains;
}

bool StateDelay::runDelayedPair (const lstm::KernelTable& kernels,
                                 const lstm::KernelWeights& weights,
                                 StateDelay* const* states,
                                 const float* const* inputs,
                                 float* const* outputs,
                                 int numSamples) noexcept
{
    const auto& design = states[0]->design;
    const auto& other = states[1]->design;
    // Taps are compared exactly, unused ones included; two states set to the same ratio match.
    // Both must agree because the kernel receives one set of delays for the pair.
    const auto sameTaps =
        other.firstDelay == design.firstDelay && other.numTaps == design.numTaps && other.taps == design.taps;
    if (kernels.delayedPair == nullptr || !sameTaps || design.numTaps < 2)
        return false;

    const auto delay = tapsOf (design);
    lstm::DelayedChain pair[2];
    // Rings and write positions are passed per state, so the two may be at different phases.
    for (int i = 0; i < 2; ++i)
        pair[i] = {states[i]->slots[0].hidden, states[i]->position, inputs[i], outputs[i]};

    kernels.delayedPair (weights, pair, delay, numSamples);

    for (int i = 0; i < 2; ++i)
        states[i]->position = (states[i]->position + numSamples) & (ringSize - 1);
    return true;
}

// Follows the same two modes as the one-input process, but chains run one after another and
// interpolated steps run singly, as each call needs its own part of the ramp.
void StateDelay::process (const lstm::KernelTable& kernels,
                          const lstm::KernelWeights& weights,
                          const float* input,
                          float* output,
                          int numSamples,
                          const lstm::ControlRamp& ramp) noexcept
{
    if (numSamples <= 0)
        return;

    // A call that runs samples first, first + stride, ... sees the control values of those
    // samples: the ramp moved to the sample before `first`, stepping stride times as fast.
    const auto step =
        [&] (lstm::KernelState& state, const float* in, float* out, int n, int first, int stride)
    {
        if (stride == 1 && first == 0)
        {
            kernels.conditioned (weights, state, in, out, n, ramp);
            return;
        }

        // The kernel gives its step k the value last + (k + 1) * step. With first 1 and stride 3,
        // last moves back by one step and the slope triples, so k = 2 yields last + 8 * step, the
        // value of block sample 7. Without ramping, the constant value is carried over unchanged.
        const lstm::ControlRamp moved{ramp.last + (float) (first + 1 - stride) * ramp.step,
                                      ramp.step * (float) stride,
                                      ramp.value,
                                      ramp.ramping};
        kernels.conditioned (weights, state, in, out, n, moved);
    };

    if (design.numTaps == 0)
        runChains (input, output, numSamples, step);
    else
        runInterpolated (kernels, input, output, numSamples, step);
}

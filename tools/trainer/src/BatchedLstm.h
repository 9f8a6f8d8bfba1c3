#pragma once

#include "AlignedBuffer.h"
#include "Parameters.h"
#include "Simd.h"

namespace vtrain
{
/** The network's weights in the layouts the batched kernels read: the recurrent kernel both row-major
    (forward pass) and transposed (backward pass). Rebuilt after every parameter update and shared,
    read-only, by all workers. */
struct KernelWeights
{
    void set (const float* parameters);

    float wih[kGates];
    float bias[kGates];
    float whh[kGates * kHidden];  // [gate row][unit]
    float whhT[kHidden * kGates]; // [unit][gate row]
    float wlin[kHidden];
    float blin = 0.0f;
};

/** Recurrent state of kLanes sequences: h and c, each [unit][lane]. */
struct ChunkState
{
    ChunkState();
    void reset() noexcept;

    AlignedBuffer h, c;
};

/** Truncated back-propagation through time for kLanes sequences at once.

    All signals are laid out time-major with the lanes contiguous: sample t of lane b is at
    [t * kLanes + b]. `forward` runs a window from the given state (which it advances) and keeps what
    `backward` needs; `backward` then takes the loss gradient with respect to every output sample of
    the window and adds the parameter gradient to `gradient` (param::count floats). The gradient does
    not flow into the state the window started from: that state is treated as a constant, which is
    what truncation means. A worker is used by one thread at a time. */
class BatchedLstm
{
public:
    /** maxWindow: the longest window that `forward` will be given. */
    explicit BatchedLstm (int maxWindow);

    /** Advances the state over n samples without keeping anything (warm-up and evaluation). */
    static void run (const KernelWeights& w, ChunkState& state, const float* x, float* y, int n) noexcept;

    void forward (const KernelWeights& w, ChunkState& state, const float* x, float* y, int n) noexcept;
    void backward (const KernelWeights& w, const float* dy, double* gradient) noexcept;

    int maxWindow() const noexcept { return capacity; }

private:
    int capacity;
    int length = 0;
    AlignedBuffer xs;       // [t][lane]
    AlignedBuffer gates;    // [t][gate row][lane]: activations, overwritten by their gradients
    AlignedBuffer cells;    // [t + 1][unit][lane], entry 0 is the starting state
    AlignedBuffer tanhCell; // [t][unit][lane]
    AlignedBuffer hidden;   // [t + 1][unit][lane], entry 0 is the starting state
    AlignedBuffer dh, dc;   // [unit][lane], carried from step t + 1 to step t
    AlignedBuffer accWhh;   // [gate row][unit][lane]
    AlignedBuffer accGate;  // [gate row][lane]: bias gradient
    AlignedBuffer accWih;   // [gate row][lane]
    AlignedBuffer accWlin;  // [unit][lane]
    AlignedBuffer accBlin;  // [lane]
};
} // namespace vtrain

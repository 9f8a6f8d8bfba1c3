#pragma once

#include "kernels/LstmKernels.h"

#include <Eigen/Core>

#include <algorithm>

/** An LSTM layer of NumInputs inputs and 40 units with the cell of PyTorch's LSTM: gate rows
    0-39 input gate, 40-79 forget gate, 80-119 cell candidate, 120-159 output gate, one summed
    bias per row.

    The weights are stored packed in the order the kernels read them (see lstm::KernelWeights);
    the setters take the kernels in the transposed orientation (one column per gate row) and the
    getters answer in PyTorch's row numbering. Fixed, aligned storage; nothing is allocated. The
    recurrent state is kept apart (StateDelay), so that many models can run one set of weights.
*/
template <int NumInputs>
class LstmLayerT
{
public:
    static_assert (NumInputs >= 1 && NumInputs <= 2, "the kernels handle one or two inputs");

    static constexpr int numInputs = NumInputs;
    static constexpr int numUnits = lstm::numUnits;
    static constexpr int numGates = lstm::numGates;

    /** Floats of packedRecurrent(), packedInput() and packedBias(). */
    static constexpr int packedRecurrentSize = numGates * numUnits;
    static constexpr int packedInputSize = numGates * NumInputs;
    static constexpr int packedBiasSize = numGates;

    using InputKernel = Eigen::Matrix<float, NumInputs, numGates>;
    using RecurrentKernel = Eigen::Matrix<float, numUnits, numGates>;
    using Bias = Eigen::Matrix<float, numGates, 1>;

    /** All weights start at zero. */
    LstmLayerT() noexcept
    {
        recurrent.setZero();
        input.setZero();
        bias.setZero();
    }

    /** Input kernel: entry (n, row) is the weight of input n in gate row `row`. */
    void setInputKernel (const InputKernel& kernel) noexcept
    {
        for (int row = 0; row < numGates; ++row)
            for (int n = 0; n < NumInputs; ++n)
                input (inputIndex (n, row)) = kernel (n, row);
    }

    /** Recurrent kernel: entry (j, row) is the weight of hidden unit j in gate row `row`. */
    void setRecurrentKernel (const RecurrentKernel& kernel) noexcept
    {
        for (int row = 0; row < numGates; ++row)
            for (int j = 0; j < numUnits; ++j)
                recurrent (recurrentIndex (j, row)) = kernel (j, row);
    }

    /** The one bias per gate row (PyTorch's two biases already added). */
    void setBias (const Bias& values) noexcept
    {
        for (int row = 0; row < numGates; ++row)
            bias (biasIndex (row)) = values (row);
    }

    /** Takes weights already in the packed order, as packedRecurrent(), packedInput() and
        packedBias() give them (packedRecurrentSize, packedInputSize and packedBiasSize floats):
        weights packed once, e.g. when the program was built, are copied as they are.
    */
    void setPacked (const float* packedRecurrentWeights,
                    const float* packedInputWeights,
                    const float* packedBiasValues) noexcept
    {
        std::copy_n (packedRecurrentWeights, packedRecurrentSize, recurrent.data());
        std::copy_n (packedInputWeights, packedInputSize, input.data());
        std::copy_n (packedBiasValues, packedBiasSize, bias.data());
    }

    float inputWeight (int n, int row) const noexcept { return input (inputIndex (n, row)); }
    float recurrentWeight (int j, int row) const noexcept { return recurrent (recurrentIndex (j, row)); }
    float biasValue (int row) const noexcept { return bias (biasIndex (row)); }

    /** Pointers for lstm::KernelWeights. */
    const float* packedRecurrent() const noexcept { return recurrent.data(); }
    const float* packedInput() const noexcept { return input.data(); }
    const float* packedBias() const noexcept { return bias.data(); }

private:
    // Position of gate row `row` within the 32 floats of its group's column.
    static int laneIndex (int row) noexcept
    {
        const int gate = row / numUnits;
        const int unit = row % numUnits;
        return gate * lstm::groupSize + unit % lstm::groupSize;
    }
    static int groupOf (int row) noexcept { return (row % numUnits) / lstm::groupSize; }

    static int recurrentIndex (int j, int row) noexcept
    {
        return (groupOf (row) * numUnits + j) * lstm::groupStride + laneIndex (row);
    }
    static int inputIndex (int n, int row) noexcept
    {
        return (groupOf (row) * NumInputs + n) * lstm::groupStride + laneIndex (row);
    }
    static int biasIndex (int row) noexcept { return groupOf (row) * lstm::groupStride + laneIndex (row); }

    alignas (64) Eigen::Matrix<float, packedRecurrentSize, 1> recurrent;
    alignas (64) Eigen::Matrix<float, packedInputSize, 1> input;
    alignas (64) Eigen::Matrix<float, packedBiasSize, 1> bias;
};

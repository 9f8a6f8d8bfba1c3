#pragma once

#include <Eigen/Core>

/** The weights of a fully connected layer of In inputs and Out outputs, y = W x + b, in fixed,
    aligned storage. The kernels compute the layer; this only holds W and b.
*/
template <typename T, int In, int Out>
class DenseT
{
public:
    using Weights = Eigen::Matrix<T, Out, In, Out == 1 ? Eigen::RowMajor : Eigen::ColMajor>;
    using Bias = Eigen::Matrix<T, Out, 1>;

    DenseT() noexcept
    {
        weights.setZero();
        bias.setZero();
    }

    /** Entry (o, i) is the weight of input i in output o. */
    void setWeights (const Weights& newWeights) noexcept { weights = newWeights; }
    void setBias (const Bias& newBias) noexcept { bias = newBias; }

    const Weights& getWeights() const noexcept { return weights; }
    const Bias& getBias() const noexcept { return bias; }

private:
    alignas (64) Weights weights;
    alignas (64) Bias bias;
};

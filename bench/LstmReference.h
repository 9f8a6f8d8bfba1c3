/*
 * Copies the weights of a loaded RT_LSTM into fixed-size Eigen matrices, then runs the recurrence
 * sample by sample, with the hidden and cell state carried from one process call to the next until
 * reset clears them.
 */
#pragma once

#include "models/RTNeuralLSTM.h"

#include <Eigen/Core>

/** The straightforward Eigen formulation of a plain tape network, as a yardstick for the
    kernels: the weights in PyTorch's layout, one matrix-vector product per step and Eigen's own
    logistic and tanh. Benchmarks only.
*/
class LstmReference
{
public:
    explicit LstmReference (const RT_LSTM& model) noexcept
    {
        const auto& layer = model.network1().lstmLayer;
        for (int row = 0; row < lstm::numGates; ++row)
        {
            inputWeights (row) = layer.inputWeight (0, row);
            /* The layer takes the source unit first; swapping the indices lets one product with h
               fill every gate row. */
            for (int j = 0; j < lstm::numUnits; ++j)
                recurrentWeights (row, j) = layer.recurrentWeight (j, row);
            bias (row) = layer.biasValue (row);
        }
        denseWeights = model.network1().denseLayer.getWeights();
        denseBias = model.network1().denseLayer.getBias() (0);
        reset();
    }

    void reset() noexcept
    {
        h.setZero();
        c.setZero();
    }

    void process (const float* input, float* output, int numSamples) noexcept
    {
        constexpr int n = lstm::numUnits;
        for (int k = 0; k < numSamples; ++k)
        {
            const float x = input[k];
            /* noalias skips a temporary, which is valid because z shares no storage with h. */
            z.noalias() = recurrentWeights * h;
            z += inputWeights * x + bias;
            /* These four are lazy expressions over z, evaluated in the assignments to c and h, so
               z must not change before then. */
            const auto i = z.segment<n> (0).array().logistic();
            const auto f = z.segment<n> (n).array().logistic();
            const auto g = z.segment<n> (2 * n).array().tanh();
            const auto o = z.segment<n> (3 * n).array().logistic();
            c = (f * c.array() + i * g).matrix();
            /* Uses the c just updated, so the order matters. */
            h = (o * c.array().tanh()).matrix();
            /* The input is added to the network's result; x was read beforehand, so output may be
               the input buffer. */
            output[k] = denseWeights.dot (h) + denseBias + x;
        }
    }

private:
    Eigen::Matrix<float, lstm::numGates, lstm::numUnits> recurrentWeights;
    Eigen::Matrix<float, lstm::numGates, 1> inputWeights, bias, z;
    Eigen::Matrix<float, 1, lstm::numUnits> denseWeights;
    Eigen::Matrix<float, lstm::numUnits, 1> h, c;
    float denseBias = 0.0f;
};

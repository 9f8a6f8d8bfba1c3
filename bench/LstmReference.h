#pragma once

#include <Eigen/Core>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

/** The straightforward Eigen formulation of a plain tape network, as a yardstick for the
    kernels: the weights in PyTorch's layout, one matrix-vector product per step and Eigen's own
    logistic and tanh. It reads the model document itself and needs nothing of the models'
    library, so that it can be built on its own with other instruction-set flags
    (bench/yardstick). Benchmarks only.
*/
class LstmReference
{
public:
    static constexpr int numUnits = 40;
    static constexpr int numGates = 4 * numUnits;

    /** Reads a one-input document (the JSON text); throws nlohmann::json's exceptions on a
        malformed one.
    */
    explicit LstmReference (const std::string& document)
    {
        using Rows = std::vector<std::vector<float>>;
        using Values = std::vector<float>;
        const auto state = nlohmann::json::parse (document).at ("state_dict");
        const auto inputRows = state.at ("rec.weight_ih_l0").get<Rows>();
        const auto recurrentRows = state.at ("rec.weight_hh_l0").get<Rows>();
        const auto inputBias = state.at ("rec.bias_ih_l0").get<Values>();
        const auto recurrentBias = state.at ("rec.bias_hh_l0").get<Values>();
        const auto dense = state.at ("lin.weight").get<Rows>();

        for (int row = 0; row < numGates; ++row)
        {
            const auto r = std::size_t (row);
            inputWeights (row) = inputRows.at (r).at (0);
            for (int j = 0; j < numUnits; ++j)
                recurrentWeights (row, j) = recurrentRows.at (r).at (std::size_t (j));
            bias (row) = inputBias.at (r) + recurrentBias.at (r);
        }
        for (int j = 0; j < numUnits; ++j)
            denseWeights (j) = dense.at (0).at (std::size_t (j));
        denseBias = state.at ("lin.bias").get<Values>().at (0);
        reset();
    }

    void reset() noexcept
    {
        h.setZero();
        c.setZero();
    }

    void process (const float* input, float* output, int numSamples) noexcept
    {
        constexpr int n = numUnits;
        for (int k = 0; k < numSamples; ++k)
        {
            const float x = input[k];
            z.noalias() = recurrentWeights * h;
            z += inputWeights * x + bias;
            const auto i = z.segment<n> (0).array().logistic();
            const auto f = z.segment<n> (n).array().logistic();
            const auto g = z.segment<n> (2 * n).array().tanh();
            const auto o = z.segment<n> (3 * n).array().logistic();
            c = (f * c.array() + i * g).matrix();
            h = (o * c.array().tanh()).matrix();
            output[k] = denseWeights.dot (h) + denseBias + x;
        }
    }

private:
    Eigen::Matrix<float, numGates, numUnits> recurrentWeights;
    Eigen::Matrix<float, numGates, 1> inputWeights, bias, z;
    Eigen::Matrix<float, 1, numUnits> denseWeights;
    Eigen::Matrix<float, numUnits, 1> h, c;
    float denseBias = 0.0f;
};

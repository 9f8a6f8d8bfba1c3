#pragma once

#include "DenseT.h"
#include "LstmLayerT.h"

/** One tape network: an LSTM layer of NumInputs inputs and 40 units, then a dense layer to one
    output. The forward pass runs in the kernels (RT_LSTM::process); this holds the weights.
*/
template <int NumInputs>
struct LstmNetworkT
{
    LstmLayerT<NumInputs> lstmLayer;
    DenseT<float, lstm::numUnits, 1> denseLayer;

    lstm::KernelWeights kernelWeights() const noexcept
    {
        return {lstmLayer.packedRecurrent(),
                lstmLayer.packedInput(),
                lstmLayer.packedBias(),
                denseLayer.getWeights().data(),
                denseLayer.getBias() (0)};
    }
};

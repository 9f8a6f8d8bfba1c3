#pragma once

#include "LstmNetworkT.h"

/** The weights of one tape model document: the plain network (one input) and the conditioned one
    (audio and a control value), of which inputSize says which the document fills.

    Once handed out (RT_LSTM holds a std::shared_ptr<const ModelWeights>) the weights do not
    change, so any number of models, each with its own state, can run them from any thread.
*/
struct ModelWeights
{
    /** 1: network1 runs; 2: network2 runs. */
    int inputSize = 1;
    LstmNetworkT<1> network1;
    LstmNetworkT<2> network2;
};

// Arbitrary bytes as a model document: load_json either loads a well-formed document, loads
// nothing, or throws one of the JSON library's exceptions (the documented outcome); it never
// crashes, reads or writes out of bounds, hangs or leaks, and the model then still processes.
#include "FuzzSupport.h"

#include "models/RTNeuralLSTM.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    RT_LSTM model;

    try
    {
        model.load_json (data, size);
    }
    catch (const nlohmann::json::exception&)
    {
        // A syntax error, a missing member or a wrong type: the caller decides.
    }

    float audio[64];
    for (int i = 0; i < 64; ++i)
        audio[i] = 0.5f * std::sin (0.1f * (float) i);

    model.reset();
    model.process (audio, audio, 64);
    model.process (audio, 1.5f, audio, 64);
    return 0;
}

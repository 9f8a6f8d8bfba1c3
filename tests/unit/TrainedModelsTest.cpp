// The trained documents as the plug-in loads them: the trainer's stored form runs in RT_LSTM as in
// PyTorch.

#include "models/RTNeuralLSTM.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <cmath>
#include <vector>

namespace
{
juce::MemoryBlock readBlock (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    return block;
}

std::vector<float> runModel (RT_LSTM& model, std::vector<float> signal)
{
    model.reset();
    for (size_t start = 0; start < signal.size(); start += 480)
    {
        const int n = int (std::min<size_t> (480, signal.size() - start));
        model.process (signal.data() + start, signal.data() + start, n);
    }
    return signal;
}
} // namespace

TEST (TrainedModels, ExportedDocumentRunsAsInPyTorch)
{
    // oracle_model.json is byte for byte what the trainer's exporter writes for its weights (checked by
    // trainer_tests); oracle_model_io.f32 holds a signal and PyTorch's output for that document.
    const juce::File dir (VARLOMO_FIXTURES_DIR "/trainer");
    RT_LSTM model;
    model.load_json (readBlock (dir.getChildFile ("oracle_model.json")));

    const juce::MemoryBlock io = readBlock (dir.getChildFile ("oracle_model_io.f32"));
    const size_t n = io.getSize() / (2 * sizeof (float));
    ASSERT_EQ (n, 8192u);
    const auto* data = static_cast<const float*> (io.getData());
    const std::vector<float> input (data, data + n), expected (data + n, data + 2 * n);

    const auto output = runModel (model, input);
    double worst = 0.0;
    for (size_t i = 0; i < n; ++i)
        worst = std::max (worst, double (std::abs (output[i] - expected[i])));
    EXPECT_LT (worst, 1e-5);
}

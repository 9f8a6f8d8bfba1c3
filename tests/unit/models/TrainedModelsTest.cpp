// The trained documents as the plug-in loads them: the trainer's stored form runs in RT_LSTM as in
// PyTorch, and every catalogue document holds its level after the catalogue trim.

#include "models/Catalogue.h"
#include "models/RTNeuralLSTM.h"
#include "tests/support/AudioTestSignals.h"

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

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += double (x[i]) * x[i];
    return 10.0 * std::log10 (sum / double (x.size() - from));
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

TEST (TrainedModels, EveryCatalogueDocumentHoldsItsLevelAfterTheTrim)
{
    // Default settings: host pink noise at -18 dBFS RMS, x the default Bias into the model at
    // its training rate, x Bias^-exponent and x the slot's trim after it.
    const double bias = Catalogue::defaultBias<double>;
    const auto pink = audio_test_signals::pinkNoise (
        1, 1 << 17, juce::Decibels::decibelsToGain (-18.0f), Catalogue::trainingRate, 5);
    std::vector<float> input (pink.getReadPointer (0), pink.getReadPointer (0) + pink.getNumSamples());
    for (auto& v : input)
        v = float (v * bias);

    const juce::File dir (VARLOMO_SOURCE_DIR "/resources/models");
    for (size_t i = 0; i < Catalogue::documentNames.size(); ++i)
    {
        SCOPED_TRACE (Catalogue::documentNames[i]);
        const juce::File file = dir.getChildFile (Catalogue::documentNames[i]);
        ASSERT_TRUE (file.existsAsFile());
        const juce::MemoryBlock block = readBlock (file);
        const auto* text = static_cast<const char*> (block.getData());
        EXPECT_EQ (std::count (text, text + block.getSize(), '\n'), 0); // one line, no trailing newline

        RT_LSTM model;
        model.load_json (block);
        auto out = runModel (model, input);
        const double gain = std::pow (bias, -Catalogue::biasCompensationExponent<double>) *
                            std::pow (10.0, Catalogue::levelTrimDb<double>[i] / 20.0);
        for (auto& v : out)
            v = float (v * gain);
        EXPECT_NEAR (rmsDb (out, 48000), -18.0, 1.0);
    }
}

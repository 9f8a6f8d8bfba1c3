// The stored form of model documents: number notation, byte-exact layout, reading back.

#include "ModelDocument.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <random>

using namespace vtrain;

namespace
{
std::string fixture (const std::string& name)
{
    return std::string (VARLOMO_TRAINER_FIXTURES) + "/" + name;
}

float fromBits (uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf (float f)
{
    uint32_t b;
    std::memcpy (&b, &f, sizeof b);
    return b;
}
} // namespace

TEST (ModelDocument, WeightsAreWrittenAsPythonWritesThem)
{
    // Python's repr of the float widened to double, for every magnitude and the notation boundaries
    // (1e-05 scientific, 0.0001 fixed, 1e+16 scientific, "1.0", "-0.0", denormals).
    const auto cases = nlohmann::json::parse (readTextFile (fixture ("float_repr.json")));
    ASSERT_GT (cases.size(), 100u);
    for (const auto& c : cases)
    {
        const float v = fromBits (c[0].get<uint32_t>());
        EXPECT_EQ (formatWeight (v), c[1].get<std::string>()) << "bits " << c[0];
    }
}

TEST (ModelDocument, ExportReproducesTheStoredFormByteForByte)
{
    // The fixture was written by Python's json module from float32 weights whose two gate biases are
    // equal halves, which is what the exporter writes.
    const std::string text = readTextFile (fixture ("oracle_model.json"));
    const std::string exported = modelDocument (readModelDocument (text));
    EXPECT_EQ (exported.size(), text.size());
    EXPECT_TRUE (exported == text);
    EXPECT_NE (exported.back(), '\n');
}

TEST (ModelDocument, ReadsBackToTheSameFloats)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> mantissa (-1.0f, 1.0f);
    std::uniform_int_distribution<int> exponent (-40, 3);
    Parameters p (param::count);
    for (auto& v : p)
        v = std::ldexp (mantissa (rng), exponent (rng));
    p[param::bias] = 1.0e-45f; // smallest denormal: its halves still add back to it
    p[param::bias + 1] = -3.0e38f;

    const std::string text = modelDocument (p);
    const auto doc = nlohmann::json::parse (text);
    EXPECT_EQ (doc["state_dict"]["rec.weight_hh_l0"].size(), 160u);
    EXPECT_EQ (doc["state_dict"]["rec.weight_hh_l0"][0].size(), 40u);
    const Parameters back = readModelDocument (text);
    ASSERT_EQ (back.size(), p.size());
    for (size_t i = 0; i < p.size(); ++i)
        ASSERT_EQ (bitsOf (back[i]), bitsOf (p[i])) << "parameter " << i;
}

TEST (ModelDocument, RejectsDocumentsOfAnotherNetwork)
{
    const std::string good = modelDocument (Parameters (param::count, 0.25f));
    auto edited = [&] (const std::function<void (nlohmann::json&)>& edit)
    {
        auto doc = nlohmann::json::parse (good);
        edit (doc);
        return doc.dump();
    };
    const std::vector<std::string> bad = {
        edited ([] (nlohmann::json& d) { d["model_data"]["input_size"] = 2; }),
        edited ([] (nlohmann::json& d) { d["model_data"]["hidden_size"] = 32; }),
        edited ([] (nlohmann::json& d) { d["state_dict"]["rec.weight_hh_l0"].erase (0); }),
        edited ([] (nlohmann::json& d) { d["state_dict"]["lin.weight"][0].push_back (1.0); }),
        edited ([] (nlohmann::json& d) { d["state_dict"].erase ("rec.bias_hh_l0"); }),
        good.substr (0, good.size() / 2),
    };
    for (size_t i = 0; i < bad.size(); ++i)
        EXPECT_ANY_THROW (readModelDocument (bad[i])) << "case " << i;
    EXPECT_NO_THROW (readModelDocument (good));
}

#include "tests/support/AudioTestSignals.h"
#include "tests/support/TestHelpers.h"

#include "processor/ParameterIds.h"
#include "processor/stages/NonFiniteGuard.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

using namespace audio_test_signals;
using namespace testing_helpers;

namespace
{
constexpr auto quietNan = std::numeric_limits<float>::quiet_NaN();
constexpr auto infinity = std::numeric_limits<float>::infinity();

float fromBits (std::uint32_t bits)
{
    float f;
    std::memcpy (&f, &bits, sizeof (f));
    return f;
}

/** A processor whose slot 1 holds a trained fixture model, so that the recurrent state matters. */
std::unique_ptr<GuipluginAudioProcessor>
makeProcessor (int channels, double rate, int blockSize, bool conditioned)
{
    auto processor = std::make_unique<GuipluginAudioProcessor>();
    juce::MemoryBlock document;
    const auto name = conditioned ? "lstm/conditioned.json" : "lstm/plain.json";

    if (!juce::File (VARLOMO_FIXTURES_DIR).getChildFile (name).loadFileAsData (document))
        ADD_FAILURE() << "missing fixture " << name;

    processor->getTapeModels().loadDocument (1, document);
    processor->setPlayConfigDetails (channels, channels, rate, blockSize);
    setParameter (*processor, ParameterIds::spatialKnob, 0.6f);
    setParameter (*processor, ParameterIds::enhanceKnob, 0.3f);
    setParameter (*processor, ParameterIds::drymixKnob, 80.0f);
    processor->prepareToPlay (rate, blockSize);
    return processor;
}

/** Renders the signal in blocks of blockSize and returns the output and the left meter after each block. */
std::pair<juce::AudioBuffer<float>, std::vector<float>>
render (GuipluginAudioProcessor& processor, const juce::AudioBuffer<float>& signal, int blockSize)
{
    std::vector<float> meters;
    juce::MidiBuffer midi;
    auto out = processInBlocks (signal,
                                blockSize,
                                [&] (auto& block)
                                {
                                    processor.processBlock (block, midi);
                                    meters.push_back (processor.levelLeft.meterValue.load());
                                });

    return {out, meters};
}
} // namespace

TEST (NonFiniteGuard, ScanFlagsExactlyTheNanAndInfinityBitPatterns)
{
    // Every exponent with both signs and mantissas at the edges and in between: the scan must
    // never flag a finite value (that would change finite audio), and never miss a NaN payload.
    for (std::uint32_t sign : {0u, 0x80000000u})
        for (std::uint32_t exponent = 0; exponent < 256; ++exponent)
            for (std::uint32_t mantissa : {0u, 1u, 0x2aaaaau, 0x400000u, 0x7ffffeu, 0x7fffffu})
            {
                const auto value = fromBits (sign | (exponent << 23) | mantissa);
                const auto expected = !std::isfinite (value);
                float samples[7] = {0.25f, -1.0f, FLT_MAX, value, 0.0f, -FLT_MIN, 3.0f};

                ASSERT_EQ (non_finite::contains (samples, 7), expected)
                    << std::hex << exponent << " " << mantissa;

                float repaired[7];
                std::memcpy (repaired, samples, sizeof (samples));
                non_finite::silence (repaired, 7);

                for (int i = 0; i < 7; ++i)
                {
                    const auto want = i == 3 && expected ? 0.0f : samples[i];
                    ASSERT_EQ (std::memcmp (&repaired[i], &want, sizeof (float)), 0) << i;
                }
            }

    // Lengths that leave a tail after any vector width, with the bad value last.
    for (int n = 1; n <= 37; ++n)
    {
        std::vector<float> samples ((size_t) n, 0.5f);
        EXPECT_FALSE (non_finite::contains (samples.data(), n));
        samples.back() = -infinity;
        EXPECT_TRUE (non_finite::contains (samples.data(), n)) << n;
    }
}

TEST (NonFiniteGuard, BadInputSamplesAreSilenceToTheWholeChain)
{
    struct Case
    {
        const char* name;
        int channels;
        double rate;
        int blockSize;
        bool ultra, conditioned, powerOff;
        float badValue;
        int burstStart, burstLength, badChannel;
    };

    // Bursts inside one block, across a block boundary, a whole block, a single sample.
    const Case cases[] = {
        {"NaN burst mid-block, stereo 48 kHz", 2, 48000.0, 512, false, false, false, quietNan, 3000, 40, 0},
        {"+Inf across blocks, Ultra 44.1 kHz", 2, 44100.0, 256, true, true, false, infinity, 2000, 300, 1},
        {"-Inf single sample, mono 96 kHz", 1, 96000.0, 333, false, true, false, -infinity, 4321, 1, 0},
        {"NaN whole block, stereo 22.05 kHz", 2, 22050.0, 128, false, false, false, quietNan, 1280, 128, 0},
        {"NaN with Power off", 2, 48000.0, 512, false, false, true, quietNan, 1000, 64, 1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto length = 24 * c.blockSize + 117;
        const auto clean = noiseBuffer (c.channels, length, 8);
        auto bad = clean;
        auto silenced = clean;

        for (int i = c.burstStart; i < c.burstStart + c.burstLength; ++i)
        {
            bad.setSample (c.badChannel, i, (i % 3 == 0) ? c.badValue : (i % 3 == 1 ? quietNan : infinity));
            silenced.setSample (c.badChannel, i, 0.0f);
        }

        auto run = [&] (const juce::AudioBuffer<float>& input)
        {
            auto processor = makeProcessor (c.channels, c.rate, c.blockSize, c.conditioned);
            setParameter (*processor, ParameterIds::ultraButton, c.ultra ? 1.0f : 0.0f);
            setParameter (*processor, ParameterIds::powerButton, c.powerOff ? 0.0f : 1.0f);
            return render (*processor, input, c.blockSize);
        };

        const auto [badOut, badMeters] = run (bad);
        const auto [silencedOut, silencedMeters] = run (silenced);

        // The chain saw the same samples: the same output everywhere, to the bit, the burst included.
        EXPECT_TRUE (allFinite (badOut));
        EXPECT_TRUE (bitIdentical (badOut, silencedOut));
        EXPECT_EQ (badMeters, silencedMeters);
        EXPECT_GT (badOut.getMagnitude (0, length - c.blockSize, c.blockSize), 0.01f);
    }
}

TEST (NonFiniteGuard, OverflowInsideTheChainYieldsSilenceThenProcessingResumes)
{
    // Finite input at the top of the float range overflows at the input gains; what leaves the
    // plug-in stays finite, and once the stages are reset the output converges back to that of
    // a run that never had the burst.
    const auto blockSize = 256;
    const auto length = 48000;
    const auto clean = sine (2, length, 220.0, 48000.0, 0.2f);
    auto loud = clean;

    for (int c = 0; c < 2; ++c)
        for (int i = 4000; i < 4100; ++i)
            loud.setSample (c, i, (i % 2 == 0 ? 1.0f : -1.0f) * FLT_MAX);

    auto run = [&] (const juce::AudioBuffer<float>& input)
    {
        auto processor = makeProcessor (2, 48000.0, blockSize, false);
        setParameter (*processor, ParameterIds::intrimKnob, 12.0f);
        setParameter (*processor, ParameterIds::drymixKnob, 100.0f);
        return render (*processor, input, blockSize);
    };

    const auto [loudOut, loudMeters] = run (loud);
    const auto [cleanOut, cleanMeters] = run (clean);

    EXPECT_TRUE (allFinite (loudOut));
    for (const auto meter : loudMeters)
        ASSERT_TRUE (std::isfinite (meter));

    // The block holding the end of the burst, then the next one resumes: the last quarter second
    // matches the clean run closely.
    const auto tail = 12000;
    auto worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = length - tail; i < length; ++i)
            worst = juce::jmax (worst, std::abs (loudOut.getSample (c, i) - cleanOut.getSample (c, i)));

    EXPECT_LT (worst, 1.0e-3f);
    EXPECT_GT (loudOut.getMagnitude (0, length - tail, tail), 0.05f);
}

TEST (NonFiniteGuard, NanParameterFromTheHostReadsAsTheDefault)
{
    // JUCE's range clamp lets a normalised NaN through into the raw value.
    for (const auto* id : ParameterIds::all)
    {
        SCOPED_TRACE (id);
        auto withNan = makeProcessor (2, 48000.0, 300, false);
        auto atDefault = makeProcessor (2, 48000.0, 300, false);
        auto* parameter = withNan->apvts->getParameter (id);
        parameter->setValueNotifyingHost (quietNan);
        atDefault->apvts->getParameter (id)->setValueNotifyingHost (parameter->getDefaultValue());

        const auto input = noiseBuffer (2, 300 * 30, 2);
        const auto [nanOut, nanMeters] = render (*withNan, input, 300);
        const auto [defaultOut, defaultMeters] = render (*atDefault, input, 300);

        EXPECT_TRUE (allFinite (nanOut));
        EXPECT_TRUE (bitIdentical (nanOut, defaultOut));
    }
}

TEST (NonFiniteGuard, StoredNumbersThatAreNotFiniteAreDroppedOnRestore)
{
    // Found by the state fuzzer: the framework turns a child's "id" into text when it binds the
    // parameters, and its text form of a NaN double is undefined behaviour.
    GuipluginAudioProcessor processor;
    setParameter (processor, ParameterIds::intrimKnob, 3.0f);
    setParameter (processor, ParameterIds::driveKnob, 2.0f);
    setParameter (processor, ParameterIds::tapeKnob, 3.0f);

    juce::ValueTree tree ("Varlomo");
    tree.setProperty ("Current_Selected_Preset", (double) quietNan, nullptr);
    tree.setProperty ("Preset_Has_Been_Modified", false, nullptr);

    auto addChild = [&] (const juce::var& id, const juce::var& value)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", id, nullptr);
        child.setProperty ("value", value, nullptr);
        tree.appendChild (child, nullptr);
        return child;
    };

    addChild ((double) quietNan, 1.0);
    addChild (-(double) infinity, 2.0)
        .appendChild (juce::ValueTree ("DEEP").setProperty ("x", (double) infinity, nullptr), nullptr);
    addChild ("driveKnob", (double) infinity);
    addChild ("tapeKnob", "nan");
    addChild ("outPKnob", 4.5);

    juce::MemoryOutputStream bytes;
    tree.writeToStream (bytes);
    processor.setStateInformation (bytes.getData(), (int) bytes.getDataSize());

    // Dropped values give the defaults; finite ones load; a parameter left out keeps its value.
    auto* drive = processor.apvts->getParameter (ParameterIds::driveKnob);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::driveKnob),
                     drive->convertFrom0to1 (drive->getDefaultValue()));
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::tapeKnob), 1.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::outPKnob), 4.5f);
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::intrimKnob), 3.0f);
    EXPECT_EQ (processor.apvts->state.getProperty ("Current_Selected_Preset").toString(), "");

    std::function<void (const juce::ValueTree&)> expectFinite = [&] (const juce::ValueTree& t)
    {
        for (int i = 0; i < t.getNumProperties(); ++i)
        {
            const auto& v = t.getProperty (t.getPropertyName (i));
            EXPECT_FALSE (v.isDouble() && !std::isfinite ((double) v))
                << t.getType().toString() << "." << t.getPropertyName (i).toString();
        }

        for (const auto& child : t)
            expectFinite (child);
    };
    expectFinite (processor.apvts->state);
}

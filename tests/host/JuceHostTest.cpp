// The built VST3 and LV2 bundles, loaded through JUCE's own plug-in hosting: the plug-in is seen
// only through the format wrappers, as a host sees it.

#include "../support/TemporaryHome.h"
#include "../support/ToggleMeasurement.h"

#include <gtest/gtest.h>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <random>
#include <stdexcept>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int maxBlockSize = 512;

/** The fourteen parameters: ID, the name a host shows, range and default in plain units. */
struct ExpectedParameter
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue;
};

constexpr ExpectedParameter expectedParameters[]{
    {"intrimKnob", "Input Adj", -12.0f, 12.0f, 0.0f},
    {"outtrimKnob", "Output Adj", -12.0f, 12.0f, 0.0f},
    {"drymixKnob", "Dry Mix", 0.0f, 100.0f, 100.0f},
    {"driveKnob", "Bias", 0.1f, 3.0f, 1.5262f},
    {"outPKnob", "Output", -10.0f, 10.0f, 0.0f},
    {"enhanceKnob", "Enhancer", 0.0f, 0.5f, 0.0f},
    {"ceilingKnob", "Headroom", -12.0f, 12.0f, 12.0f},
    {"spatialKnob", "Tape Spactial Effect", -1.0f, 1.0f, 0.0f},
    {"tapeKnob", "Tape Selector", 1.0f, 4.0f, 1.0f},
    {"toneKnob", "Tone Selector", 1.0f, 4.0f, 1.0f},
    {"lpKnob", "Low Pass Filter", 8000.0f, 20000.0f, 20000.0f},
    {"hpKnob", "High Pass Filter", 20.0f, 110.0f, 20.0f},
    {"ultraButton", "Ultra Mode", 0.0f, 1.0f, 0.0f},
    {"powerButton", "Power Switch", 0.0f, 1.0f, 1.0f},
};

const ExpectedParameter& expected (const char* name)
{
    for (const auto& p : expectedParameters)
        if (std::strcmp (p.name, name) == 0)
            return p;

    throw std::invalid_argument (name);
}

float normalised (const ExpectedParameter& p, float value)
{
    return (value - p.minimum) / (p.maximum - p.minimum);
}

/** JUCE's message manager for the whole run, and HOME in a fresh temporary folder whose .lv2
    holds a link to the built LV2 bundle: JUCE's LV2 host scans ~/.lv2, /usr/lib/lv2 and
    /usr/local/lib/lv2 and ignores LV2_PATH. Nothing the plug-in writes (presets, settings)
    reaches the real user's files.
*/
class HostEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // CTest runs many test processes at once: each needs a folder no other one picks.
        home = testing_helpers::makeUniqueTemporaryFolder ("varlomo-host-tests-home");
        ASSERT_TRUE (home.getChildFile (".lv2").createDirectory());
        ASSERT_TRUE (juce::File (VARLOMO_LV2_BUNDLE)
                         .createSymbolicLink (home.getChildFile (".lv2/Varlomo.lv2"), true));
        testing_helpers::pointHomeAt (home);

        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        home.deleteRecursively (false);
    }

private:
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new HostEnvironment);

/** Lets the message thread deliver what the plug-in and the host wrapper post to it, until the
    condition holds or the time runs out.
*/
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 2000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

juce::AudioBuffer<float> sineBlock (int numSamples, juce::int64 start)
{
    // -18 dBFS peak, 997 Hz on the left and 441 Hz on the right.
    const auto amplitude = juce::Decibels::decibelsToGain (-18.0f);
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        const auto t = (double) (start + i) / sampleRate;
        buffer.setSample (
            0, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 997.0 * t));
        buffer.setSample (
            1, i, amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * 441.0 * t));
    }

    return buffer;
}

enum class Format
{
    vst3,
    lv2
};

std::string formatName (const ::testing::TestParamInfo<Format>& info)
{
    return info.param == Format::vst3 ? "VST3" : "LV2";
}

class JuceHost : public ::testing::TestWithParam<Format>
{
protected:
    void SetUp() override
    {
        formats.addFormat (new juce::VST3PluginFormat());
        formats.addFormat (new juce::LV2PluginFormat());
    }

    /** The plug-in's description, found the way each format finds it: the VST3 by its bundle,
        the LV2 by its URI among the bundles on JUCE's LV2 search path.
    */
    juce::PluginDescription describe()
    {
        const auto wanted = GetParam() == Format::vst3 ? juce::String ("VST3") : juce::String ("LV2");
        const auto identifier =
            GetParam() == Format::vst3 ? juce::String (VARLOMO_VST3_BUNDLE) : juce::String (VARLOMO_LV2_URI);

        for (auto* format : formats.getFormats())
        {
            if (format->getName() != wanted)
                continue;

            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, identifier);

            if (found.size() == 1)
                return *found[0];

            ADD_FAILURE() << wanted << " finds " << found.size() << " plug-ins in " << identifier;
            return {};
        }

        ADD_FAILURE() << "no " << wanted << " format";
        return {};
    }

    std::unique_ptr<juce::AudioPluginInstance> load()
    {
        juce::String error;
        auto instance = formats.createPluginInstance (describe(), sampleRate, maxBlockSize, error);
        EXPECT_NE (instance, nullptr) << error;

        if (instance != nullptr)
        {
            instance->enableAllBuses();
            instance->prepareToPlay (sampleRate, maxBlockSize);
        }

        return instance;
    }

    /** The order in which the host lists our parameters. The VST3 wrapper keeps the plug-in's
        order. LV2 has no order for a plug-in's properties, and JUCE's LV2 host sorts them by
        URI, that is by parameter ID, so there the order shows that every name sits on its ID.
    */
    static std::vector<const ExpectedParameter*> expectedOrder (Format format)
    {
        std::vector<const ExpectedParameter*> order;
        for (const auto& p : expectedParameters)
            order.push_back (&p);

        if (format == Format::lv2)
            std::sort (
                order.begin(), order.end(), [] (auto* a, auto* b) { return std::strcmp (a->id, b->id) < 0; });

        return order;
    }

    /** Our fourteen parameters in the expected order, skipping whatever the wrapper adds around
        them (bypass); null entries for names that were not found in that order.
    */
    std::vector<juce::AudioProcessorParameter*> ourParameters (juce::AudioPluginInstance& instance) const
    {
        std::vector<juce::AudioProcessorParameter*> result;
        auto& all = instance.getParameters();
        int next = 0;

        for (const auto* wanted : expectedOrder (GetParam()))
        {
            juce::AudioProcessorParameter* match = nullptr;

            for (int i = next; i < all.size() && match == nullptr; ++i)
            {
                if (all[i]->getName (1024) == wanted->name)
                {
                    match = all[i];
                    next = i + 1;
                }
            }

            result.push_back (match);
        }

        return result;
    }

    juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& instance, const char* name) const
    {
        for (auto* p : instance.getParameters())
            if (p->getName (1024) == name)
                return p;

        ADD_FAILURE() << "no parameter named " << name;
        return nullptr;
    }

    void set (juce::AudioPluginInstance& instance, const char* name, float normalisedValue) const
    {
        if (auto* p = parameter (instance, name))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (normalisedValue);
            p->endChangeGesture();
        }
    }

    static void process (juce::AudioPluginInstance& instance, juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        instance.processBlock (buffer, midi);
    }

    /** Processes a silent block, so that parameter changes reach the plug-in. */
    /** A quarter of a second of silence: long enough for a change of Ultra Mode, which takes
        effect within its switching sequence, to have taken effect.
    */
    static void processSilence (juce::AudioPluginInstance& instance)
    {
        juce::AudioBuffer<float> buffer (2, maxBlockSize);

        for (int done = 0; done < (int) (0.25 * sampleRate); done += maxBlockSize)
        {
            buffer.clear();
            process (instance, buffer);
        }
    }

    juce::AudioPluginFormatManager formats;
};

TEST_P (JuceHost, FindsThePluginWithItsIdentityAndStereoBuses)
{
    const auto description = describe();
    EXPECT_EQ (description.name, "Varlomo");
    EXPECT_EQ (description.manufacturerName, "Kestrovane");
    EXPECT_FALSE (description.isInstrument);

    auto instance = load();
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), "Varlomo");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

/** The program names in the VST3's program list, read from its component through the SDK's unit
    interface: JUCE's VST3 host lists programs only for a program-change parameter, which the
    framework's wrapper gives only to plug-ins with more than one program.
*/
juce::StringArray vst3ProgramNames (juce::AudioPluginInstance& instance)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override
        {
            Steinberg::Vst::IUnitInfo* units = nullptr;
            auto* component = client.getIComponentPtr();

            if (component == nullptr ||
                component->queryInterface (Steinberg::Vst::IUnitInfo_iid, (void**) &units) !=
                    Steinberg::kResultOk ||
                units == nullptr)
                return;

            for (Steinberg::int32 list = 0; list < units->getProgramListCount(); ++list)
            {
                Steinberg::Vst::ProgramListInfo info{};
                if (units->getProgramListInfo (list, info) != Steinberg::kResultOk)
                    continue;

                for (Steinberg::int32 program = 0; program < info.programCount; ++program)
                {
                    Steinberg::Vst::String128 name{};
                    if (units->getProgramName (info.id, program, name) == Steinberg::kResultOk)
                        names.add (juce::String (
                            juce::CharPointer_UTF16 ((const juce::CharPointer_UTF16::CharType*) name)));
                }
            }

            units->release();
        }

        juce::StringArray names;
    };

    Visitor visitor;
    instance.getExtensions (visitor);
    return visitor.names;
}

TEST_P (JuceHost, ListsOneProgramNamedDefault)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    if (GetParam() == Format::vst3)
    {
        EXPECT_EQ (vst3ProgramNames (*instance).joinIntoString ("|").toStdString(), "Default");
    }
    else
    {
        // JUCE's LV2 host lists the presets of the bundle's metadata as programs.
        ASSERT_EQ (instance->getNumPrograms(), 1);
        EXPECT_EQ (instance->getProgramName (0).toStdString(), "Default");
    }
}

TEST_P (JuceHost, ListsTheFourteenParametersInOrderAtTheirDefaults)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    juce::StringArray listed;
    for (auto* p : instance->getParameters())
        listed.add (p->getName (1024));

    const auto order = expectedOrder (GetParam());
    const auto ours = ourParameters (*instance);

    for (size_t i = 0; i < ours.size(); ++i)
    {
        const auto& wanted = *order[i];
        ASSERT_NE (ours[i], nullptr) << "\"" << wanted.name
                                     << "\" missing or out of order in: " << listed.joinIntoString (", ");

        // Within half a step of the default: the wrappers round what they publish.
        EXPECT_NEAR (ours[i]->getValue(), normalised (wanted, wanted.defaultValue), 0.002f) << wanted.name;
    }
}

TEST_P (JuceHost, KeepsTheLevelOfASineAtTheDefaultsOverVaryingBlocks)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // 2.5 s in blocks of changing sizes; the last 0.5 s is measured, after any start-up fade.
    constexpr int blockSizes[]{maxBlockSize, 100, 1, 333, 64};
    const auto total = (juce::int64) (2.5 * sampleRate);
    const auto measureFrom = total - (juce::int64) (0.5 * sampleRate);
    double inputSquares[2]{}, outputSquares[2]{};
    juce::int64 measured = 0;
    bool allFinite = true;

    for (juce::int64 position = 0, block = 0; position < total; ++block)
    {
        const auto n =
            (int) std::min<juce::int64> (blockSizes[block % std::size (blockSizes)], total - position);
        const auto input = sineBlock (n, position);
        auto buffer = input;
        process (*instance, buffer);

        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < n; ++i)
            {
                const auto out = buffer.getSample (c, i);
                allFinite = allFinite && std::isfinite (out);

                if (position + i >= measureFrom)
                {
                    inputSquares[c] += (double) input.getSample (c, i) * input.getSample (c, i);
                    outputSquares[c] += (double) out * out;
                }
            }
        }

        measured += std::max<juce::int64> (0, position + n - std::max (position, measureFrom));
        position += n;
    }

    EXPECT_TRUE (allFinite);
    ASSERT_GT (measured, 0);

    for (int c = 0; c < 2; ++c)
    {
        const auto inputDb = 10.0 * std::log10 (inputSquares[c] / (double) measured);
        ASSERT_GT (outputSquares[c], 0.0) << "channel " << c << " is silent";
        const auto outputDb = 10.0 * std::log10 (outputSquares[c] / (double) measured);
        EXPECT_NEAR (outputDb, inputDb, 3.0) << "channel " << c;
    }
}

TEST_P (JuceHost, PassesTheInputDelayedByTheLatencyWithPowerOff)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    // Silence until the fade to bypassed is over; the latency reaches the host by then.
    set (*instance, "Power Switch", 0.0f);
    for (int block = 0; block < 4; ++block)
        processSilence (*instance);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() > 0; }));
    const auto latency = instance->getLatencySamples();

    std::mt19937 rng (7);
    std::uniform_real_distribution<float> noise (-0.9f, 0.9f);
    std::vector<float> inputs[2];

    for (int block = 0; block < 20; ++block)
    {
        juce::AudioBuffer<float> buffer (2, maxBlockSize);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < maxBlockSize; ++i)
                inputs[c].push_back (buffer.getWritePointer (c)[i] = noise (rng));

        process (*instance, buffer);

        // The silent block before supplies the first samples of the delay.
        for (int c = 0; c < 2; ++c)
        {
            for (int i = 0; i < maxBlockSize; ++i)
            {
                const auto at = block * maxBlockSize + i - latency;
                ASSERT_EQ (buffer.getSample (c, i), at < 0 ? 0.0f : inputs[c][(size_t) at])
                    << "block " << block << ", channel " << c << ", sample " << i;
            }
        }
    }
}

/** A change a host automates between blocks: the parameter (the host's bypass when null) moves
    from `from` to `to` at the first switch and back at the second, in plain units. The setting
    is made before prepareToPlay and holds throughout.
*/
struct Automation
{
    const char* label;
    const char* parameter;
    float from, to;
    const char* setting = nullptr;
    float settingValue = 0.0f;
    /** True when `to` bypasses the chain: the output is then the input delayed by the latency. */
    bool bypasses = false;
};

/** The test sine on both channels through a fresh instance in blocks of blockSize, with the
    automation's two switches at sample switchAt[0] and switchAt[1] (multiples of every block size
    used, so that every run switches at the same sample).
*/
struct AutomatedRun
{
    static constexpr size_t switchAt[2]{8 * 4096, 16 * 4096}; // 0.68 s, 1.37 s
    static constexpr size_t length = 19 * 4096;               // 1.62 s

    std::vector<float> output[2];
    int latency = -1;
};

TEST_P (JuceHost, AutomationBetweenBlocksIsClickFreeAndTheSameAtEveryBlockSize)
{
    namespace measure = toggle_measurement;

    const Automation automations[]{
        {"Power", "Power Switch", 1.0f, 0.0f, nullptr, 0.0f, true},
        {"host Bypass", nullptr, 0.0f, 1.0f, nullptr, 0.0f, true},
        {"Tape", "Tape Selector", 1.0f, 2.0f},
        {"Tone", "Tone Selector", 1.0f, 2.0f},
        {"Ultra Mode", "Ultra Mode", 0.0f, 1.0f},
        {"Ultra Mode, Dry Mix 50 %", "Ultra Mode", 0.0f, 1.0f, "Dry Mix", 50.0f},
        {"Ultra Mode, Enhancer 0.5", "Ultra Mode", 0.0f, 1.0f, "Enhancer", 0.5f},
        {"Ultra Mode, Power off", "Ultra Mode", 0.0f, 1.0f, "Power Switch", 0.0f},
        {"Spatial -0.2 to 0.2", "Tape Spactial Effect", -0.2f, 0.2f},
        {"Tone, Tape 3", "Tone Selector", 1.0f, 2.0f, "Tape Selector", 3.0f},
    };

    constexpr int blockSizes[]{64, 512, 4096};

    // A switch is measured over 250 ms, the whole model-switching sequence (161 ms) and the ramps
    // of the gains it moves; its steady reference is the stretch before it, from 0.3 s on and from
    // 0.4 s after the first switch, when start-up and the first switch's ramps are over.
    constexpr size_t afterSwitch = 12000;
    const size_t steadyFrom[2]{(size_t) (0.3 * sampleRate), AutomatedRun::switchAt[0] + 19200};

    // The gentlest switch a listener takes for click-free: the sine faded out linearly over
    // 10 ms, whose corners alone put energy above 4 kHz.
    const auto control = measure::linearFadeControl (sampleRate, AutomatedRun::switchAt[0], afterSwitch);
    std::cout << "control: step x" << control.stepRatio << ", " << control.burstDb << " dBFS above 4 kHz\n";

    const auto run = [&] (const Automation& automation, int blockSize)
    {
        AutomatedRun result;
        juce::String error;
        auto instance = formats.createPluginInstance (describe(), sampleRate, blockSize, error);

        if (instance == nullptr)
        {
            ADD_FAILURE() << error;
            return result;
        }

        auto* toggle = automation.parameter != nullptr ? parameter (*instance, automation.parameter)
                                                       : instance->getBypassParameter();
        const auto toNormalised = [&] (float value) {
            return automation.parameter != nullptr ? normalised (expected (automation.parameter), value)
                                                   : value;
        };

        if (toggle == nullptr)
        {
            ADD_FAILURE() << "no parameter to automate";
            return result;
        }

        instance->enableAllBuses();
        toggle->setValueNotifyingHost (toNormalised (automation.from));
        if (automation.setting != nullptr)
            set (*instance,
                 automation.setting,
                 normalised (expected (automation.setting), automation.settingValue));
        instance->prepareToPlay (sampleRate, blockSize);

        juce::AudioBuffer<float> buffer (2, blockSize);

        for (size_t start = 0; start < AutomatedRun::length; start += (size_t) blockSize)
        {
            for (int s = 0; s < 2; ++s)
            {
                if (start == AutomatedRun::switchAt[s])
                {
                    toggle->beginChangeGesture();
                    toggle->setValueNotifyingHost (toNormalised (s == 0 ? automation.to : automation.from));
                    toggle->endChangeGesture();
                }
            }

            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = measure::testSine (sampleRate, (long long) (start + (size_t) i));
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }

            process (*instance, buffer);

            for (int c = 0; c < 2; ++c)
                result.output[c].insert (
                    result.output[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + blockSize);
        }

        // Some formats pass the latency on only once audio has run.
        pumpUntil ([&] { return instance->getLatencySamples() > 0; });
        result.latency = instance->getLatencySamples();
        return result;
    };

    for (const auto& automation : automations)
    {
        std::vector<AutomatedRun> runs;

        for (const auto blockSize : blockSizes)
        {
            const auto name = juce::String (automation.label) + ", blocks of " + juce::String (blockSize);
            SCOPED_TRACE (name);
            runs.push_back (run (automation, blockSize));
            const auto& recorded = runs.back();
            ASSERT_EQ (recorded.output[0].size(), AutomatedRun::length);

            for (int c = 0; c < 2; ++c)
            {
                const auto& output = recorded.output[c];
                const auto highBand = measure::above4kHz (output, sampleRate);
                std::cout << name << ", channel " << c << ":";

                for (int s = 0; s < 2; ++s)
                {
                    const auto figures = measure::measure (
                        output, highBand, steadyFrom[s], AutomatedRun::switchAt[s], afterSwitch, sampleRate);
                    std::cout << (s == 0 ? " there" : "; back") << " step x" << figures.stepRatio << ", "
                              << figures.burstDb << " dBFS above 4 kHz (steady " << figures.steadyBurstDb
                              << ")";

                    EXPECT_LT (figures.stepRatio, 1.5f) << "channel " << c << ", switch " << s;
                    EXPECT_LT (figures.burstDb, std::max (control.burstDb, figures.steadyBurstDb + 6.0f))
                        << "channel " << c << ", switch " << s;
                }

                std::cout << "\n";

                // The start plays at full level: every 20 ms up to the steady stretch within 0.5 dB
                // of the steady sine (a sine of 220 Hz has 4.4 periods in 20 ms, which leaves the
                // level of a window within 0.1 dB of the sine's).
                const auto levelDb = [&] (size_t begin, size_t count)
                {
                    double sum = 0.0;
                    for (auto i = begin; i < begin + count; ++i)
                        sum += (double) output[i] * output[i];
                    return 10.0 * std::log10 (sum / (double) count + 1.0e-30);
                };
                const auto window = (size_t) (0.02 * sampleRate);
                const auto steadyDb = levelDb (steadyFrom[0], window * 10);

                for (auto begin = (size_t) recorded.latency; begin + window <= steadyFrom[0]; begin += window)
                    EXPECT_NEAR (levelDb (begin, window), steadyDb, 0.5)
                        << "channel " << c << ", from " << (double) begin / sampleRate << " s";

                if (automation.bypasses)
                {
                    int mismatches = 0;
                    for (auto i = AutomatedRun::switchAt[0] + window; i < AutomatedRun::switchAt[1]; ++i)
                        if (output[i] != measure::testSine (sampleRate, (long long) i - recorded.latency))
                            ++mismatches;

                    EXPECT_EQ (mismatches, 0) << "channel " << c << ", latency " << recorded.latency;
                }
            }
        }

        // Blocks of 64 and 4096 give the same output from 20 ms on, within -66 dBFS (51 dB under the
        // sine's peak). A model switch leaves a residue: the new model takes over at the first
        // block boundary inside the mute (48 samples into it at blocks of 64, 496 at 4096), from
        // its rest state, and its recurrent state keeps a trace of the different run-up from
        // there, measured at -75 to -84 dBFS.
        float largestDifference = 0.0f;
        size_t largestAt = 0;

        for (int c = 0; c < 2; ++c)
        {
            for (auto i = (size_t) (0.02 * sampleRate); i < AutomatedRun::length; ++i)
            {
                const auto difference = std::abs (runs.front().output[c][i] - runs.back().output[c][i]);

                if (difference > largestDifference)
                {
                    largestDifference = difference;
                    largestAt = i;
                }
            }
        }

        std::cout << automation.label << ": blocks of 64 and 4096 differ by at most "
                  << juce::Decibels::gainToDecibels (largestDifference, -200.0f) << " dBFS, at "
                  << (double) largestAt / sampleRate << " s\n";
        EXPECT_LT (largestDifference, 5.0e-4f) << automation.label;
    }
}

TEST_P (JuceHost, ReportsTheLatencyOfUltraModeSetByTheHost)
{
    auto instance = load();
    ASSERT_NE (instance, nullptr);

    processSilence (*instance);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == 4; }))
        << "latency " << instance->getLatencySamples();

    set (*instance, "Ultra Mode", 1.0f);
    processSilence (*instance);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == 39; }))
        << "latency " << instance->getLatencySamples();

    set (*instance, "Ultra Mode", 0.0f);
    processSilence (*instance);
    EXPECT_TRUE (pumpUntil ([&] { return instance->getLatencySamples() == 4; }))
        << "latency " << instance->getLatencySamples();
}

TEST_P (JuceHost, ReportsTheDelayOfItsProcessedPathFromPrepareToPlayOnAtEveryRate)
{
    // Per rate and mode: a fresh instance, prepared as an offline render prepares it. The latency
    // read before any block (after the first one for LV2) must be the processed path's delay, measured from
    // the peak of the response to an impulse at a level where the tape model is close to linear, and Dry Mix
    // 0 % must give the input delayed by exactly that latency.

    const double rates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

    for (const auto rate : rates)
    {
        for (const auto ultra : {false, true})
        {
            SCOPED_TRACE (juce::String (rate) + (ultra ? " Hz, Ultra" : " Hz"));

            // The impulse comes after half a second, when every gain has reached its target.
            const auto impulseAt = ((int) (0.5 * rate) / maxBlockSize + 1) * maxBlockSize;

            auto runImpulse = [&] (float dryMix, int& latency)
            {
                juce::String error;
                auto instance = formats.createPluginInstance (describe(), rate, maxBlockSize, error);
                juce::AudioBuffer<float> buffer (2, impulseAt + 2 * maxBlockSize);
                buffer.clear();

                if (instance == nullptr)
                {
                    ADD_FAILURE() << error;
                    return buffer;
                }

                instance->enableAllBuses();
                set (*instance, "Ultra Mode", ultra ? 1.0f : 0.0f);
                set (*instance, "Dry Mix", normalised (expected ("Dry Mix"), dryMix));
                instance->prepareToPlay (rate, maxBlockSize);
                pumpUntil ([] { return false; }, 50);
                latency = instance->getLatencySamples();

                buffer.setSample (0, impulseAt, 0.05f);
                buffer.setSample (1, impulseAt, 0.05f);

                for (int start = 0; start < buffer.getNumSamples(); start += maxBlockSize)
                {
                    juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, start, maxBlockSize);
                    process (*instance, block);
                }

                // An LV2 plug-in publishes its latency on an output port that only run() writes, so
                // a host learns it after the first block; VST3 hosts read it at activation.
                if (GetParam() == Format::lv2)
                    latency = instance->getLatencySamples();

                return buffer;
            };

            int latency = -1, dryLatency = -1;
            const auto processed = runImpulse (100.0f, latency);
            const auto dry = runImpulse (0.0f, dryLatency);
            EXPECT_EQ (latency, dryLatency);

            const auto* out = processed.getReadPointer (0) + impulseAt;
            int peak = 0;
            for (int i = 0; i < 64; ++i)
                if (std::abs (out[i]) > std::abs (out[peak]))
                    peak = i;

            const auto before = out[peak - 1], at = out[peak], after = out[peak + 1];
            const auto delay = peak + 0.5f * (before - after) / (before - 2.0f * at + after);
            EXPECT_EQ (latency, juce::roundToInt (delay)) << "measured " << delay;

            for (int i = impulseAt - maxBlockSize; i < dry.getNumSamples(); ++i)
                ASSERT_NEAR (dry.getSample (0, i), i == impulseAt + latency ? 0.05f : 0.0f, 1.0e-7f) << i;
        }
    }
}

TEST_P (JuceHost, RestoresItsStateInAFreshInstance)
{
    // Values away from the defaults, each on its parameter's step.
    const std::pair<const char*, float> changes[]{
        {"Input Adj", normalised (expected ("Input Adj"), 6.0f)},
        {"Dry Mix", normalised (expected ("Dry Mix"), 25.0f)},
        {"Tape Selector", normalised (expected ("Tape Selector"), 3.0f)},
        {"Low Pass Filter", normalised (expected ("Low Pass Filter"), 11000.0f)},
        {"Ultra Mode", 1.0f},
        {"Power Switch", 0.0f},
    };

    juce::MemoryBlock state;
    {
        auto original = load();
        ASSERT_NE (original, nullptr);

        juce::MemoryBlock untouched;
        original->getStateInformation (untouched);

        for (const auto& [name, value] : changes)
            set (*original, name, value);

        processSilence (*original);

        // The parameter state copies parameter values into its tree on a timer of its own, and
        // the state is that tree as it stands: wait until it shows the changes.
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                original->getStateInformation (state);
                return state != untouched;
            },
            5000));
    }

    ASSERT_GT (state.getSize(), 0u);

    auto restored = load();
    ASSERT_NE (restored, nullptr);
    restored->setStateInformation (state.getData(), (int) state.getSize());
    processSilence (*restored);

    for (const auto& [name, value] : changes)
    {
        auto* p = parameter (*restored, name);
        ASSERT_NE (p, nullptr);
        const auto target = value;
        EXPECT_TRUE (pumpUntil ([&] { return std::abs (p->getValue() - target) < 1.0e-4f; }))
            << name << " is " << p->getValue() << ", saved " << target;
    }

    // The restored instance runs with what it restored: Ultra Mode's latency.
    EXPECT_TRUE (pumpUntil ([&] { return restored->getLatencySamples() == 39; }))
        << "latency " << restored->getLatencySamples();
}

INSTANTIATE_TEST_SUITE_P (Bundles, JuceHost, ::testing::Values (Format::vst3, Format::lv2), formatName);
} // namespace

/*
 * Drives the whole plug-in processor as a host would: it reads and sets parameters, asks about bus
 * layouts, runs processBlock, and saves and restores state. The parameter tests hold the processor
 * against one table of ids, ranges and defaults. The block tests choose a layout, call
 * prepareToPlay and then processBlock, and also check blocks that arrive outside that order. The
 * state tests carry bytes from one instance to another, so a value found in the second must have
 * travelled in the bytes, and they feed in damaged bytes to pin down which values survive.
 */
#include "tests/support/TestHelpers.h"

#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

using namespace testing_helpers;

namespace
{
// One row per parameter. defaultValue is the number before snapping: 1.5262 for driveKnob becomes
// 1.53 on its step of 0.01, so the float rows are compared through range.snapToLegalValue.
struct ParameterRow
{
    const char* id;
    const char* name;
    bool isSwitch;
    float minimum, maximum, step, defaultValue;
};

// Row order matters: row i is compared with the processor's parameter i and with
// ParameterIds::all[i]. A new parameter needs its row at the matching position, and the count of
// 14 in the test has to follow.
const ParameterRow parameterTable[] = {
    {"intrimKnob", "Input Adj", false, -12.0f, 12.0f, 0.1f, 0.0f},
    {"outtrimKnob", "Output Adj", false, -12.0f, 12.0f, 0.1f, 0.0f},
    {"drymixKnob", "Dry Mix", false, 0.0f, 100.0f, 0.01f, 100.0f},
    {"driveKnob", "Bias", false, 0.1f, 3.0f, 0.01f, 1.5262f},
    {"outPKnob", "Output", false, -10.0f, 10.0f, 0.01f, 0.0f},
    {"enhanceKnob", "Enhancer", false, 0.0f, 0.5f, 0.01f, 0.0f},
    {"ceilingKnob", "Headroom", false, -12.0f, 12.0f, 0.01f, 12.0f},
    {"spatialKnob", "Tape Spactial Effect", false, -1.0f, 1.0f, 0.01f, 0.0f},
    {"tapeKnob", "Tape Selector", false, 1.0f, 4.0f, 1.0f, 1.0f},
    {"toneKnob", "Tone Selector", false, 1.0f, 4.0f, 1.0f, 1.0f},
    {"lpKnob", "Low Pass Filter", false, 8000.0f, 20000.0f, 1.0f, 20000.0f},
    {"hpKnob", "High Pass Filter", false, 20.0f, 110.0f, 1.0f, 20.0f},
    {"ultraButton", "Ultra Mode", true, 0.0f, 1.0f, 1.0f, 0.0f},
    {"powerButton", "Power Switch", true, 0.0f, 1.0f, 1.0f, 1.0f},
};
} // namespace

TEST (ParameterSet, HostSeesTheTableInOrderWithRangesDefaultsAndLabels)
{
    GuipluginAudioProcessor processor;
    const auto& parameters = processor.getParameters();
    ASSERT_EQ (parameters.size(), 14);

    for (int index = 0; index < 14; ++index)
    {
        const auto& row = parameterTable[index];
        SCOPED_TRACE (row.id);
        auto* parameter = parameters[index];
        // paramID belongs to AudioProcessorParameterWithID, so the cast has to succeed before the
        // id can be read; the ASSERT ends the test ahead of a null dereference.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameter);
        ASSERT_NE (withId, nullptr);

        EXPECT_EQ (withId->paramID, juce::String (row.id));
        EXPECT_EQ (juce::String (ParameterIds::all[(size_t) index]), juce::String (row.id));
        EXPECT_EQ (parameter->getName (100), juce::String (row.name));
        EXPECT_EQ (parameter->getLabel(), juce::String (row.id));
        EXPECT_EQ (parameter->getVersionHint(), 0);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // Switch rows end here, because the remaining checks read the range member of
        // AudioParameterFloat, and the cast to that type would give null for a bool parameter.
        if (row.isSwitch)
        {
            EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
            EXPECT_FLOAT_EQ (parameterValue (processor, row.id), row.defaultValue);
            continue;
        }

        auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter);
        ASSERT_NE (floatParameter, nullptr);
        const auto& range = floatParameter->range;

        // Defaults are snapped to the step like every other value, so the Bias default of 1.5262
        // runs as 1.53, both as the live value and as the default a host resets to.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (parameter->getDefaultValue()),
                         range.snapToLegalValue (row.defaultValue));
        EXPECT_FLOAT_EQ (parameterValue (processor, row.id), range.snapToLegalValue (row.defaultValue));
        EXPECT_FLOAT_EQ (range.start, row.minimum);
        EXPECT_FLOAT_EQ (range.end, row.maximum);
        EXPECT_FLOAT_EQ (range.interval, row.step);
        EXPECT_FLOAT_EQ (range.skew, 1.0f);
        EXPECT_FALSE (range.symmetricSkew);
    }
}

TEST (ParameterSet, HostValuesSnapToEachParametersStep)
{
    struct Case
    {
        const char* id;
        float requested, expected;
    };

    // Requests go to the nearest step and stay inside the range: 3.14 becomes 3.1 with a step of
    // 0.1 but is kept with a step of 0.01, 1.49 falls to selector position 1, and 200 stops at the
    // hpKnob maximum of 110.
    const Case cases[] = {
        {"intrimKnob", 3.14f, 3.1f},
        {"outPKnob", 3.14f, 3.14f},
        {"tapeKnob", 2.4f, 2.0f},
        {"tapeKnob", 3.6f, 4.0f},
        {"toneKnob", 1.49f, 1.0f},
        {"driveKnob", 1.234f, 1.23f},
        {"lpKnob", 12345.6f, 12346.0f},
        {"hpKnob", 200.0f, 110.0f},
        {"ceilingKnob", -20.0f, -12.0f},
    };

    for (const auto& c : cases)
    {
        GuipluginAudioProcessor processor;
        SCOPED_TRACE (juce::String (c.id) + " <- " + juce::String (c.requested));
        setParameter (processor, c.id, c.requested);
        // Near 12346 neighbouring floats are about 0.001 apart, so this tolerance demands the
        // exact value for lpKnob, while it forgives rounding in the small ranges.
        EXPECT_NEAR (parameterValue (processor, c.id), c.expected, 1.0e-4f);
    }
}

TEST (ProcessorShell, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        Set input, output;
        bool accepted;
    };

    // Equal input and output sets are necessary but not sufficient: the 5.1 and quadraphonic pairs
    // match as well and must still be refused. A disabled bus counts as a mismatch with stereo.
    const Case cases[] = {
        {Set::stereo(), Set::stereo(), true},
        {Set::mono(), Set::mono(), true},
        {Set::mono(), Set::stereo(), false},
        {Set::stereo(), Set::mono(), false},
        {Set::stereo(), Set::disabled(), false},
        {Set::disabled(), Set::stereo(), false},
        {Set::create5point1(), Set::create5point1(), false},
        {Set::quadraphonic(), Set::quadraphonic(), false},
    };

    GuipluginAudioProcessor processor;

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }

    // Unlike the disabled output in the table, where the bus exists with no channels, this layout
    // lists no output bus at all. It must be refused without reading a first output that is not
    // there.
    juce::AudioProcessor::BusesLayout noOutput;
    noOutput.inputBuses.add (Set::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (noOutput));
}

TEST (ProcessorShell, AnswersTheHostsQuestions)
{
    GuipluginAudioProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String ("Varlomo"));
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));

    // The state bytes are compared before and after, so selecting the single program or trying to
    // rename it must neither reset a parameter nor store the new name.
    const auto before = stateOf (processor);
    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
    EXPECT_EQ (stateOf (processor), before);
}

//==============================================================================
TEST (BlockFlow, BlockBeforePrepareOrAfterReleaseIsUntouched)
{
    GuipluginAudioProcessor processor;
    juce::MidiBuffer midi;

    auto buffer = noiseBuffer (2, 512);
    const auto original = buffer;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (bitIdentical (buffer, original));

    // No block runs between prepare and release. Afterwards the same bits must come back at once,
    // without the latency delay that a prepared processor applies even with its power off.
    processor.prepareToPlay (48000.0, 512);
    processor.releaseResources();
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (bitIdentical (buffer, original));
}

namespace
{
// Accepts a mono input with a stereo output, as some hosts offer, so that the clearing of
// output channels without an input can be observed.
class ProcessorWithMoreOutputs : public GuipluginAudioProcessor
{
public:
    // The base class refuses mono in with stereo out, as the layout test shows, so the setup of
    // one input and two outputs depends on this override.
    bool isBusesLayoutSupported (const BusesLayout&) const override { return true; }
};
} // namespace

TEST (BlockFlow, PowerOffPassesInputDelayedByTheLatencyClearsExtraOutputsAndReportsLatency)
{
    struct Case
    {
        double rate;
        bool ultra;
    };

    const Case cases[] = {
        {44100.0, false}, {48000.0, true}, {32000.0, true}, {96000.0, true}, {96000.0, false}};

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + (c.ultra ? " ultra" : ""));
        ProcessorWithMoreOutputs processor;
        // Both switches are set before prepareToPlay, so the latency read straight after it must
        // already belong to the chosen mode.
        setParameter (processor, "powerButton", 0.0f);
        setParameter (processor, "ultraButton", c.ultra ? 1.0f : 0.0f);

        processor.setPlayConfigDetails (1, 2, c.rate, 256);
        // If the layout had been refused, channel 1 might have an input of its own and the
        // clearing check would prove nothing, so the test stops here.
        ASSERT_EQ (processor.getTotalNumInputChannels(), 1);
        processor.prepareToPlay (c.rate, 256);

        juce::MidiBuffer midi;
        const auto latency = processor.getLatencyFor (c.ultra);
        EXPECT_EQ (processor.getLatencySamples(), latency);

        // Two blocks, so that the delay carries the end of the first into the second.
        const auto input = noiseBuffer (1, 512, 7);
        for (int start = 0; start < 512; start += 256)
        {
            // Both channels start as noise and channel 0 is then overwritten with the input, so
            // the silence expected on channel 1 has to come from processBlock clearing it.
            auto buffer = noiseBuffer (2, 256, 9);
            buffer.copyFrom (0, 0, input, 0, start, 256);
            processor.processBlock (buffer, midi);

            for (int i = 0; i < 256; ++i)
            {
                // Index of the input sample due at this output position. With a latency of 4, for
                // example, the first output of the second block is input sample 252, which arrived
                // in the first block. A negative index lies before the input began, where the
                // delay must give zeros.
                const auto at = start + i - latency;
                ASSERT_EQ (buffer.getSample (0, i), at < 0 ? 0.0f : input.getSample (0, at)) << start + i;
            }

            EXPECT_EQ (buffer.getMagnitude (1, 0, 256), 0.0f);
            // The meters must read 0 with the power off, although the delayed input is still
            // passing through channel 0.
            for (auto* level : {&processor.levelLeft, &processor.levelRight})
            {
                EXPECT_EQ (level->meterValue.load(), 0.0f);
                EXPECT_EQ (level->spareValue.load(), 0.0f);
            }
        }

        EXPECT_EQ (processor.getLatencySamples(), latency);
    }
}

TEST (BlockFlow, ZeroLengthAndMonoBlocksAreHandled)
{
    GuipluginAudioProcessor processor;
    processor.setPlayConfigDetails (1, 1, 48000.0, 128);
    processor.prepareToPlay (48000.0, 128);
    juce::MidiBuffer midi;

    juce::AudioBuffer<float> empty (1, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (empty.getNumSamples(), 0);

    // Twenty blocks make 2560 samples, each block with its own noise seed, so the state inside the
    // processor crosses many block boundaries after the empty block.
    for (int block = 0; block < 20; ++block)
    {
        auto mono = noiseBuffer (1, 128, (unsigned) block);
        processor.processBlock (mono, midi);
        for (int i = 0; i < 128; ++i)
            ASSERT_TRUE (std::isfinite (mono.getSample (0, i)));
    }
}

//==============================================================================
TEST (PluginState, RoundTripBetweenTwoInstancesReproducesEveryValue)
{
    GuipluginAudioProcessor source;
    // Each value differs from the default in the table, so a restore that did nothing would fail.
    // Each also lies on its parameter's step, so snapping leaves it unchanged.
    const std::pair<const char*, float> edits[] = {{"intrimKnob", -3.5f},
                                                   {"driveKnob", 2.2f},
                                                   {"tapeKnob", 3.0f},
                                                   {"toneKnob", 4.0f},
                                                   {"lpKnob", 9000.0f},
                                                   {"ultraButton", 1.0f},
                                                   {"powerButton", 0.0f},
                                                   {"spatialKnob", -0.25f}};
    for (const auto& [id, value] : edits)
        setParameter (source, id, value);

    flushParametersToTree (source);
    const auto bytes = stateOf (source);

    GuipluginAudioProcessor destination;
    destination.setStateInformation (bytes.getData(), (int) bytes.getSize());

    for (const auto* id : ParameterIds::all)
        EXPECT_FLOAT_EQ (parameterValue (destination, id), parameterValue (source, id)) << id;

    EXPECT_EQ (destination.apvts->state.getType().toString(), juce::String ("Varlomo"));

    // Restoring an instance's own bytes changes nothing.
    const auto again = stateOf (destination);
    destination.setStateInformation (again.getData(), (int) again.getSize());
    for (const auto* id : ParameterIds::all)
        EXPECT_FLOAT_EQ (parameterValue (destination, id), parameterValue (source, id)) << id;
}

TEST (PluginState, BadBytesGetTheirDocumentedOutcomeAndNeverCrash)
{
    // The reference holds 2.5 for driveKnob and 2 for tapeKnob, with the other parameters at their
    // defaults, so a successful restore brings hpKnob to 20.
    GuipluginAudioProcessor reference;
    setParameter (reference, "driveKnob", 2.5f);
    setParameter (reference, "tapeKnob", 2.0f);
    flushParametersToTree (reference);
    const auto good = stateOf (reference);

    auto bytesOf = [] (const juce::ValueTree& tree)
    {
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        return out.getMemoryBlock();
    };

    auto without = [&] (const char* id)
    {
        // Copies of a ValueTree handle share the same nodes, so without createCopy the removal
        // would edit the reference's live state and distort the cases built after it.
        auto tree = reference.apvts->state.createCopy();
        tree.removeChild (tree.getChildWithProperty ("id", id), nullptr);
        return bytesOf (tree);
    };

    auto withBiasValue = [&] (double value)
    {
        auto tree = reference.apvts->state.createCopy();
        tree.getChildWithProperty ("id", "driveKnob").setProperty ("value", value, nullptr);
        return bytesOf (tree);
    };

    // Readable bytes with a foreign root name: the state takes over the root type, while both
    // parameters keep the values they had.
    juce::ValueTree otherTree ("SomethingElse");
    otherTree.setProperty ("x", 1, nullptr);

    juce::MemoryBlock random (4096);
    juce::Random rng (42);
    rng.fillBitsRandomly (random.getData(), random.getSize());
    static_cast<char*> (random.getData())[0] = 'R'; // a readable type name, then noise

    // Streams claiming two billion properties, children, array elements or bytes in a few bytes.
    const unsigned char hugeProperties[] = {'V', 0, 4, 0xff, 0xff, 0xff, 0x7f};
    const unsigned char hugeChildren[] = {'V', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f, 'P', 0, 0, 0};
    const unsigned char hugeArray[] = {'V', 0, 1, 'a', 0, 1, 2, 7, 4, 0xff, 0xff, 0xff, 0x7f, 0};
    const unsigned char hugeBinary[] = {'V', 0, 1, 'b', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2, 3, 0};

    std::vector<unsigned char> deep;
    // Five bytes are added per level, 500,000 in all. A reader that recursed once per level would
    // go 100,000 calls deep, enough to endanger the stack.
    for (int level = 0; level < 100000; ++level)
        deep.insert (deep.end(), {'D', 0, 0, 1, 1});

    auto block = [] (const void* data, size_t size) { return juce::MemoryBlock (data, size); };

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        // The pair tells the outcomes apart. 1.0 and 55 mean that the old values stayed, 2.5 and
        // 20 that the saved ones arrived. A missing child keeps the old value of its own parameter
        // while the others are restored, as in 1.0 with 20. A child whose value is not finite is
        // treated differently: driveKnob then goes to its snapped default of 1.53.
        float bias, highPass; // values after the restore (before: 1.0 and 55)
        const char* rootType; // nullptr: whatever the noise spells
    };

    const Case cases[] = {
        {"empty", {}, 1.0f, 55.0f, "Varlomo"},
        {"a zero byte", block ("", 1), 1.0f, 55.0f, "Varlomo"},
        {"truncated after the root type", block (good.getData(), 8), 1.0f, 55.0f, "Varlomo"},
        {"truncated half way", block (good.getData(), good.getSize() / 2), 2.5f, 20.0f, "Varlomo"},
        {"random bytes", random, 1.0f, 55.0f, nullptr},
        {"another tree type", bytesOf (otherTree), 1.0f, 55.0f, "SomethingElse"},
        {"lacking the driveKnob child", without ("driveKnob"), 1.0f, 20.0f, "Varlomo"},
        {"lacking the hpKnob child", without ("hpKnob"), 2.5f, 55.0f, "Varlomo"},
        {"huge property count", block (hugeProperties, sizeof (hugeProperties)), 1.0f, 55.0f, "V"},
        {"huge child count", block (hugeChildren, sizeof (hugeChildren)), 1.0f, 55.0f, "V"},
        {"huge array", block (hugeArray, sizeof (hugeArray)), 1.0f, 55.0f, "V"},
        {"huge binary", block (hugeBinary, sizeof (hugeBinary)), 1.0f, 55.0f, "V"},
        {"nested a hundred thousand deep", block (deep.data(), deep.size()), 1.0f, 55.0f, "D"},
        {"a Bias value that is not a number", withBiasValue (std::nan ("")), 1.53f, 20.0f, "Varlomo"},
        {"an infinite Bias value", withBiasValue (HUGE_VAL), 1.53f, 20.0f, "Varlomo"},
        {"complete", good, 2.5f, 20.0f, "Varlomo"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        GuipluginAudioProcessor destination;
        // The starting values differ from both the saved and the default ones, 1.0 against 2.5 and
        // 1.53, and 55 against 20. A kept value therefore cannot be mistaken for a restored or
        // reset one.
        setParameter (destination, "driveKnob", 1.0f);
        setParameter (destination, "hpKnob", 55.0f);

        destination.setStateInformation (c.bytes.getData(), (int) c.bytes.getSize());

        EXPECT_NEAR (parameterValue (destination, "driveKnob"), c.bias, 1.0e-6f);
        EXPECT_FLOAT_EQ (parameterValue (destination, "hpKnob"), c.highPass);
        // The random bytes have no fixed root name to compare, so for them the parameter values
        // and the children are checked alone.
        if (c.rootType != nullptr)
        {
            EXPECT_EQ (destination.apvts->state.getType().toString(), juce::String (c.rootType));
        }

        // Whatever was read, every parameter is still bound to a child of the state.
        for (const auto* id : ParameterIds::all)
            EXPECT_TRUE (destination.apvts->state.getChildWithProperty ("id", id).isValid()) << id;
    }
}

TEST (PluginState, BytesCarryAChangeTheHostMadeJustBefore)
{
    GuipluginAudioProcessor source;
    // Unlike the round trip, nothing flushes the parameters to the tree here, so saving has to
    // pick up the live value itself. The default of 12 would show up in the second instance if it
    // did not.
    setParameter (source, "ceilingKnob", -6.5f);
    const auto bytes = stateOf (source); // no timer has run since the change

    GuipluginAudioProcessor destination;
    destination.setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_FLOAT_EQ (parameterValue (destination, "ceilingKnob"), -6.5f);
}

TEST (PluginState, LackingChildIsAddedBackForTheParameter)
{
    GuipluginAudioProcessor reference;
    auto tree = reference.apvts->state.createCopy();
    // The child is removed from a copy, so the saved bytes lack outPKnob while the reference
    // itself stays complete.
    tree.removeChild (tree.getChildWithProperty ("id", "outPKnob"), nullptr);
    juce::MemoryOutputStream out;
    tree.writeToStream (out);

    GuipluginAudioProcessor destination;
    // 4 is not the default of 0, so finding 4 after the restore shows that the parameter kept its
    // value and was not reset. The new child then gives later saves a place to store it.
    setParameter (destination, "outPKnob", 4.0f);
    destination.setStateInformation (out.getData(), (int) out.getDataSize());

    EXPECT_FLOAT_EQ (parameterValue (destination, "outPKnob"), 4.0f);
    EXPECT_TRUE (destination.apvts->state.getChildWithProperty ("id", "outPKnob").isValid());
}

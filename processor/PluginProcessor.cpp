#include "PluginProcessor.h"

#include "processor/stages/NonFiniteGuard.h"
#include "ParameterIds.h"
#include "StateReader.h"
#include "ui/PluginEditor.h"
#include "ui/ProcessorPresetManager.h"

namespace
{
std::unique_ptr<juce::AudioParameterFloat>
makeFloat (const char* id, const char* name, float minimum, float maximum, float step, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, 0},
        name,
        juce::NormalisableRange<float> (minimum, maximum, step),
        defaultValue,
        juce::AudioParameterFloatAttributes().withLabel (id));
}

std::unique_ptr<juce::AudioParameterBool> makeBool (const char* id, const char* name, bool defaultValue)
{
    return std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID{id, 0}, name, defaultValue, juce::AudioParameterBoolAttributes().withLabel (id));
}
} // namespace

//==============================================================================
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // Each embedded model document is parsed twice, once for each channel's bank.
    tapeModels.loadEmbeddedDocuments();

    apvts =
        std::make_unique<juce::AudioProcessorValueTreeState> (*this, nullptr, "Varlomo", generateLayout());
    presetManager = std::make_unique<ProcessorPresetManager> (
        *this,
        *apvts,
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
            .getChildFile ("Kestrovane/Presets/Varlomo/"));

    intrimKnob = apvts->getRawParameterValue (ParameterIds::intrimKnob);
    outtrimKnob = apvts->getRawParameterValue (ParameterIds::outtrimKnob);
    drymixKnob = apvts->getRawParameterValue (ParameterIds::drymixKnob);
    driveKnob = apvts->getRawParameterValue (ParameterIds::driveKnob);
    outPKnob = apvts->getRawParameterValue (ParameterIds::outPKnob);
    enhanceKnob = apvts->getRawParameterValue (ParameterIds::enhanceKnob);
    ceilingKnob = apvts->getRawParameterValue (ParameterIds::ceilingKnob);
    spatialKnob = apvts->getRawParameterValue (ParameterIds::spatialKnob);
    tapeKnob = apvts->getRawParameterValue (ParameterIds::tapeKnob);
    toneKnob = apvts->getRawParameterValue (ParameterIds::toneKnob);
    lpKnob = apvts->getRawParameterValue (ParameterIds::lpKnob);
    hpKnob = apvts->getRawParameterValue (ParameterIds::hpKnob);
    ultraButton = apvts->getRawParameterValue (ParameterIds::ultraButton);
    powerButton = apvts->getRawParameterValue (ParameterIds::powerButton);

    // Every value is at its default now: the stand-in for a value that is not a number.
    defaultParameters = readParameters();
}

GuipluginAudioProcessor::~GuipluginAudioProcessor() = default;

juce::AudioProcessorValueTreeState::ParameterLayout GuipluginAudioProcessor::generateLayout()
{
    namespace id = ParameterIds;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (makeFloat (id::intrimKnob, "Input Adj", -12.0f, 12.0f, 0.1f, 0.0f),
                makeFloat (id::outtrimKnob, "Output Adj", -12.0f, 12.0f, 0.1f, 0.0f),
                makeFloat (id::drymixKnob, "Dry Mix", 0.0f, 100.0f, 0.01f, 100.0f),
                makeFloat (id::driveKnob, "Bias", 0.1f, 3.0f, 0.01f, 1.5262f),
                makeFloat (id::outPKnob, "Output", -10.0f, 10.0f, 0.01f, 0.0f),
                makeFloat (id::enhanceKnob, "Enhancer", 0.0f, 0.5f, 0.01f, 0.0f),
                makeFloat (id::ceilingKnob, "Headroom", -12.0f, 12.0f, 0.01f, 12.0f),
                makeFloat (id::spatialKnob, "Tape Spactial Effect", -1.0f, 1.0f, 0.01f, 0.0f),
                makeFloat (id::tapeKnob, "Tape Selector", 1.0f, 4.0f, 1.0f, 1.0f),
                makeFloat (id::toneKnob, "Tone Selector", 1.0f, 4.0f, 1.0f, 1.0f),
                makeFloat (id::lpKnob, "Low Pass Filter", 8000.0f, 20000.0f, 1.0f, 20000.0f),
                makeFloat (id::hpKnob, "High Pass Filter", 20.0f, 110.0f, 1.0f, 20.0f),
                makeBool (id::ultraButton, "Ultra Mode", false),
                makeBool (id::powerButton, "Power Switch", true));

    return layout;
}

//==============================================================================
bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

int GuipluginAudioProcessor::latencyFor (bool ultraMode, double sampleRate) noexcept
{
    return ultraMode && sampleRate < 88200.0 ? 39 : 4;
}

GuipluginAudioProcessor::ParameterSnapshot GuipluginAudioProcessor::readParameters() const noexcept
{
    // JUCE's range clamp lets a NaN through, so a host that writes NaN as a normalised value
    // stores NaN here; such a value reads as the parameter's default.
    const auto& d = defaultParameters;
    auto read = [] (const std::atomic<float>* raw, float fallback)
    { return non_finite::orFallback (raw->load(), fallback); };

    ParameterSnapshot p;
    p.inputTrimDb = read (intrimKnob, d.inputTrimDb);
    p.outputTrimDb = read (outtrimKnob, d.outputTrimDb);
    p.dryMix = read (drymixKnob, d.dryMix);
    p.bias = read (driveKnob, d.bias);
    p.outputDb = read (outPKnob, d.outputDb);
    p.enhancer = read (enhanceKnob, d.enhancer);
    p.headroomDb = read (ceilingKnob, d.headroomDb);
    p.spatial = read (spatialKnob, d.spatial);
    p.tape = (int) read (tapeKnob, (float) d.tape);
    p.tone = (int) read (toneKnob, (float) d.tone);
    p.lowPassHz = read (lpKnob, d.lowPassHz);
    p.highPassHz = read (hpKnob, d.highPassHz);
    p.ultra = read (ultraButton, d.ultra ? 1.0f : 0.0f) != 0.0f;
    p.power = read (powerButton, d.power ? 1.0f : 0.0f) != 0.0f;
    return p;
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) channels};
    const auto parameters = readParameters();

    currentSampleRate = sampleRate;
    preparedChannels = channels;

    postModelFilters.prepare (spec);
    tapeModels.prepare (parameters.tape, parameters.tone);
    outputStage.prepare (spec, parameters.dryMix / 100.0f);
    spatialEffect.prepare (sampleRate, samplesPerBlock);
    inputConditioner.prepare (spec);

    using Oversampling = juce::dsp::Oversampling<float>;
    oversampler2x = std::make_unique<Oversampling> (
        (size_t) channels, 1, Oversampling::filterHalfBandPolyphaseIIR, false, true);
    oversampler4x = std::make_unique<Oversampling> (
        (size_t) channels, 2, Oversampling::filterHalfBandFIREquiripple, false, true);
    oversampler2x->initProcessing ((size_t) samplesPerBlock);
    oversampler4x->initProcessing ((size_t) samplesPerBlock);

    isPrepared = true;

    // The first blocks fade in from a quarter of full level.
    tapeModels.modelSwitchCountdown.store (3);
}

void GuipluginAudioProcessor::releaseResources()
{
    postModelFilters.reset();
    outputStage.reset();
    inputConditioner.reset();
    spatialEffect.resetShelves();
    isPrepared = false;
}

void GuipluginAudioProcessor::clearLevels() noexcept
{
    for (auto* level : {&levelLeft, &levelRight})
    {
        level->spareValue.store (0.0f);
        level->meterValue.store (0.0f);
    }
}

namespace
{
bool hasFiniteState (const float* values, int n) noexcept
{
    return !non_finite::contains (values, n);
}

bool hasFiniteState (RT_LSTM& model) noexcept
{
    constexpr auto units = lstm::numUnits;
    return hasFiniteState (model.network1.lstmLayer.getHidden(), units) &&
           hasFiniteState (model.network1.lstmLayer.getCell(), units) &&
           hasFiniteState (model.network2.lstmLayer.getHidden(), units) &&
           hasFiniteState (model.network2.lstmLayer.getCell(), units);
}
} // namespace

void GuipluginAudioProcessor::resetNonFiniteState() noexcept
{
    // Models and meters whose state can be read are reset when it is not finite. The state of
    // JUCE's filters, oversamplers and compressor cannot be read: all of them are reset. The dry
    // delay only ever holds input samples, which are finite by now, and keeps its content.
    for (auto* bank : {&tapeModels.tapeModelsLeft, &tapeModels.tapeModelsRight})
        for (auto& model : *bank)
            if (!hasFiniteState (model))
            {
                model.network1.reset();
                model.network2.reset();
            }

    if (!hasFiniteState (inputConditioner.inputHighPass.state.data(),
                         (int) inputConditioner.inputHighPass.state.size()) ||
        !hasFiniteState (inputConditioner.inputLowPass.state.data(),
                         (int) inputConditioner.inputLowPass.state.size()))
        inputConditioner.reset();

    oversampler2x->reset();
    oversampler4x->reset();
    postModelFilters.reset();
    outputStage.enhancerShelf.reset();

    for (auto* filter : {&spatialEffect.spatialShelfLeft,
                         &spatialEffect.spatialShelfRight,
                         &spatialEffect.spatialAllPassLeft,
                         &spatialEffect.spatialAllPassRight,
                         &spatialEffect.crossFeedLowPassLeft,
                         &spatialEffect.crossFeedLowPassRight})
        filter->reset();

    for (auto* smoothed : {&levelMeter.smoothedLevelLeft, &levelMeter.smoothedLevelRight})
        if (!std::isfinite (*smoothed))
            *smoothed = 0.0f;
}

void GuipluginAudioProcessor::runModelStage (juce::dsp::AudioBlock<float> block,
                                             const ParameterSnapshot& parameters) noexcept
{
    if (block.getNumChannels() == 0)
        return;

    if (currentSampleRate == 44100.0 || currentSampleRate == 48000.0)
    {
        auto& oversampler = parameters.ultra ? *oversampler4x : *oversampler2x;
        tapeModels.process (oversampler.processSamplesUp (block), parameters.bias);
        oversampler.processSamplesDown (block);
        return;
    }

    tapeModels.process (block, parameters.bias);
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // A NaN or infinite sample from the host is silence to the chain: zeroed before any stage
    // reads it, it cannot reach a recurrent or filter state. Finite audio is only scanned.
    const auto bufferChannels = buffer.getNumChannels();

    if (non_finite::contains (buffer, bufferChannels))
        non_finite::silence (buffer, bufferChannels);

    if (!isPrepared)
        return;

    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto channel = getTotalNumInputChannels(); channel < getTotalNumOutputChannels(); ++channel)
        if (channel < buffer.getNumChannels())
            buffer.clear (channel, 0, numSamples);

    const auto parameters = readParameters();

    // Designs that follow the parameters, and the latency, also while Power is off.
    postModelFilters.update (parameters.bias, parameters.tape, parameters.headroomDb);
    outputStage.update (parameters.enhancer);

    blockLatency = latencyFor (parameters.ultra, currentSampleRate);

    if (blockLatency != getLatencySamples())
        setLatencySamples (blockLatency);

    const auto levelTrimDb = TapeModelBank::levelTrimDbFor (parameters.tape, parameters.tone);

    if (!parameters.power)
    {
        clearLevels();
        return;
    }

    tapeModels.select (parameters.tape, parameters.tone, parameters.ultra);

    // A block without samples has no audio to process; the switching count and the meters still
    // take their step.
    const auto hasAudio = numSamples > 0;
    const auto chainBlock = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (
        0, (size_t) juce::jmin (buffer.getNumChannels(), preparedChannels));

    if (hasAudio)
    {
        outputStage.captureDry (buffer, blockLatency);
        inputConditioner.process (
            buffer, parameters.inputTrimDb, parameters.bias, parameters.highPassHz, parameters.lowPassHz);
        runModelStage (chainBlock, parameters);
        postModelFilters.process (chainBlock);
    }

    if (tapeModels.applySwitchStep (buffer))
        postModelFilters.subsonicFilter.reset();

    if (hasAudio)
    {
        outputStage.process (buffer,
                             parameters.enhancer,
                             parameters.bias,
                             levelTrimDb + parameters.outputDb,
                             parameters.outputTrimDb,
                             parameters.dryMix / 100.0f);

        spatialEffect.process (buffer, parameters.spatial);

        // Finite input far beyond any audio level can still overflow inside the chain. The host
        // then gets silence for the samples concerned, and the stages start afresh with the
        // next block.
        if (non_finite::contains (buffer, bufferChannels))
        {
            non_finite::silence (buffer, bufferChannels);
            resetNonFiniteState();
        }
    }

    levelMeter.feed (buffer, levelLeft.meterValue, levelRight.meterValue);
}

//==============================================================================
juce::AudioProcessorEditor* GuipluginAudioProcessor::createEditor()
{
    return new GuipluginAudioProcessorEditor (*this);
}

//==============================================================================
void GuipluginAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // copyState first copies every parameter's current value into the tree: the parameter
    // state's own timer does that only every few tens of milliseconds, so a host saving right
    // after a change would otherwise store the old value.
    juce::MemoryOutputStream stream (destData, false);
    apvts->copyState().writeToStream (stream);
}

namespace
{
/** Drops every number that is not finite (NaN or infinity in damaged bytes) from the tree and
    the trees below it. A parameter's "value" would reach the audio thread as such; the one
    dropped gives the parameter its default, as a missing value does. Any other such number
    would be turned into text by the framework (a child's "id", the preset name), which is
    undefined for these values. A "value" counts by its numeric reading, so text such as "nan"
    is dropped too.
*/
void removeNonFiniteNumbers (juce::ValueTree tree)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName (i);
        const auto& value = tree.getProperty (name);
        const auto isValue = name == juce::Identifier ("value");

        if ((isValue || value.isDouble()) && !std::isfinite ((double) value))
            tree.removeProperty (name, nullptr);
    }

    for (auto child : tree)
        removeNonFiniteNumbers (child);
}
} // namespace

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0)
        return;

    auto tree = readValueTreeSafely (data, (size_t) sizeInBytes);

    if (!tree.isValid())
        return;

    removeNonFiniteNumbers (tree);

    // A parameter that the stored tree does not mention keeps its current value: it gets a child
    // holding that value before the tree replaces the state, so the parameter state does not fall
    // back to the default when it binds the parameter to a new, empty child.
    for (auto* parameter : getParameters())
    {
        auto* withId = dynamic_cast<juce::RangedAudioParameter*> (parameter);

        if (withId == nullptr || tree.getChildWithProperty ("id", withId->paramID).isValid())
            continue;

        juce::ValueTree child ("PARAM");
        child.setProperty ("id", withId->paramID, nullptr);
        child.setProperty ("value", apvts->getRawParameterValue (withId->paramID)->load(), nullptr);
        tree.appendChild (child, nullptr);
    }

    apvts->state = tree;
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}

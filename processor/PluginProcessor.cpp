#include "PluginProcessor.h"

#include "processor/ParameterIds.h"
#include "processor/stages/NonFiniteGuard.h"
#include "processor/stages/OnePoleTpt.h"
#include "state/ProcessorPresetManager.h"
#include "state/StateRestorer.h"
#include "ui/PluginEditor.h"

#include <cmath>
#include <optional>

//==============================================================================
GuipluginAudioProcessor::GuipluginAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    // The weights of the embedded model documents are built once per process; every bank shares them.
    tapeModels.loadEmbeddedDocuments();

    apvts = std::make_unique<juce::AudioProcessorValueTreeState> (
        *this, nullptr, "Varlomo", Parameters::createLayout());
    // The tree's timer writes changed parameter values into it on the message thread. An LV2
    // host constructs the plug-in on a thread of its own while JUCE runs the plug-in's message
    // thread beside it, so every value goes into the tree now, under the tree's lock, and the
    // timer finds nothing to write while the rest of this constructor works on the tree.
    apvts->copyState();
    presetManager = std::make_unique<ProcessorPresetManager> (
        *this,
        *apvts,
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
            .getChildFile ("Kestrovane/Presets/Varlomo/"));
    presetManager->installFactoryPresets();

    parameters = std::make_unique<Parameters> (*apvts);
}

GuipluginAudioProcessor::~GuipluginAudioProcessor()
{
    // An LV2 host destroys the plug-in on its own thread while the plug-in's message thread, where
    // the parameter tree's timer fires, goes on running: with the message thread held, no timer
    // callback can be half-way through the tree while the tree and its timer go.
    std::optional<juce::MessageManagerLock> messageThreadHeld;
    if (wrapperType == wrapperType_LV2 && !juce::MessageManager::existsAndIsCurrentThread())
        messageThreadHeld.emplace();

    parameters.reset();
    presetManager.reset();
    apvts.reset();
}

//==============================================================================
bool GuipluginAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto output = layouts.getMainOutputChannelSet();

    if (output != juce::AudioChannelSet::mono() && output != juce::AudioChannelSet::stereo())
        return false;

    return layouts.getMainInputChannelSet() == output;
}

bool GuipluginAudioProcessor::runsOversampled (double sampleRate) noexcept
{
    return oversamplingFactor (sampleRate, false) > 1;
}

int GuipluginAudioProcessor::oversamplingFactor (double sampleRate, bool ultraMode) noexcept
{
    // A model run far below the rate it was trained at loses its highest band and the time
    // constants its state delay can no longer reach; from 88.2 kHz up it keeps them.
    constexpr double lowestModelRate = 88200.0;
    constexpr int largestFactor = 8;

    if (!(sampleRate > 0.0) || sampleRate >= lowestModelRate)
        return 1;

    int factor = 2;
    while (factor < largestFactor && sampleRate * factor < lowestModelRate)
        factor *= 2;

    return ultraMode ? 2 * factor : factor;
}

int GuipluginAudioProcessor::measureProcessedPathDelay (double sampleRate,
                                                        int samplesPerBlock,
                                                        juce::dsp::Oversampling<float>* oversampler)
{
    // An impulse through fresh copies of the chain's linear stages at their default settings: the
    // input filters, the oversampler's up and down filters when it runs, and the post-model
    // filters. The tape models are left out: they add under a quarter of a sample at the rate
    // they run at (about 1.4 samples for the fourth tone), which is their own colour, not a
    // delay of the chain. The result is the impulse response's peak, found to a fraction of a
    // sample by a parabola through its three highest values, and rounded.
    // Without channels or samples to prepare for, the oversampler cannot take the probe.
    if (preparedChannels == 0 || samplesPerBlock <= 0)
        oversampler = nullptr;

    const auto channels = juce::jmax (1, preparedChannels);
    const auto probeBlock = juce::jmax (1, samplesPerBlock);
    constexpr int length = 256;
    constexpr int impulseAt = 8;
    juce::AudioBuffer<float> probe (channels, length);
    probe.clear();
    probe.setSample (0, impulseAt, 1.0e-3f);

    const auto defaultOf = [this] (const char* id)
    {
        auto* parameter = apvts->getParameter (id);
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    };

    OnePoleTpt highPass, lowPass;
    highPass.prepare (sampleRate, 1);
    lowPass.prepare (sampleRate, 1);
    highPass.setCutoff (defaultOf (ParameterIds::hpKnob));
    lowPass.setCutoff (defaultOf (ParameterIds::lpKnob));

    PostModelFilters filters;
    filters.prepare (juce::dsp::ProcessSpec{sampleRate, (juce::uint32) probeBlock, (juce::uint32) channels});

    auto* data = probe.getWritePointer (0);
    for (int i = 0; i < length; ++i)
        data[i] = lowPass.processLowPass (0, highPass.processHighPass (0, data[i]));
    for (int c = 1; c < channels; ++c)
        probe.copyFrom (c, 0, probe, 0, 0, length);

    for (int start = 0; start < length; start += probeBlock)
    {
        auto block = juce::dsp::AudioBlock<float> (probe).getSubBlock (
            (size_t) start, (size_t) juce::jmin (probeBlock, length - start));

        if (oversampler != nullptr)
        {
            oversampler->processSamplesUp (block);
            oversampler->processSamplesDown (block);
        }

        filters.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    if (oversampler != nullptr)
        oversampler->reset();

    const auto* response = probe.getReadPointer (0);
    int peak = 1;
    for (int i = 1; i < length - 1; ++i)
        if (response[i] > response[peak])
            peak = i;

    const auto before = response[peak - 1], at = response[peak], after = response[peak + 1];
    const auto curvature = before - 2.0f * at + after;
    const auto offset = curvature < 0.0f ? 0.5f * (before - after) / curvature : 0.0f;
    return juce::jmax (0, juce::roundToInt ((float) (peak - impulseAt) + offset));
}

//==============================================================================
void GuipluginAudioProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    const auto channels = getTotalNumOutputChannels();
    const juce::dsp::ProcessSpec spec{sampleRate, (juce::uint32) samplesPerBlock, (juce::uint32) channels};
    const auto values = parameters->read();

    currentSampleRate = sampleRate;
    preparedChannels = channels;

    postModelFilters.prepare (spec);
    tapeModels.setBias (values[Parameters::bias]);
    tapeModels.prepareRestStates();
    prepareModels (
        spec,
        {values.asInt (Parameters::tape), values.asInt (Parameters::tone), values.isOn (Parameters::ultra)});
    outputStage.setDryMix (values[Parameters::dryMix] / 100.0f);
    outputStage.prepare (spec);
    bypassCrossfade.prepare (spec, !values.isOn (Parameters::power));
    spatialEffect.prepare (spec);
    inputConditioner.prepare (spec);

    // The first block plays at the parameters' levels: every gain starts at its target.
    updateStages (values);
    inputConditioner.startAtTargets();
    outputStage.startAtTargets();

    // Normal mode oversamples 2x with minimum-phase IIR half-band stages; 4x and more (below
    // 44.1 kHz), and Ultra Mode, with linear-phase FIR stages: at those host rates the IIR
    // stages' phase would turn within the audible band, and the dry blend would comb. At rates
    // that need no oversampling both are still made, at 2x and 4x, so that every other call
    // can rely on them.
    using Oversampling = juce::dsp::Oversampling<float>;
    const auto stagesFor = [sampleRate] (bool ultra, int fallback)
    {
        const auto factor = oversamplingFactor (sampleRate, ultra);
        return (size_t) (factor > 1 ? juce::roundToInt (std::log2 ((double) factor)) : fallback);
    };
    const auto normalStages = stagesFor (false, 1);
    oversamplerNormal =
        std::make_unique<Oversampling> ((size_t) channels,
                                        normalStages,
                                        normalStages == 1 ? Oversampling::filterHalfBandPolyphaseIIR
                                                          : Oversampling::filterHalfBandFIREquiripple,
                                        false,
                                        true);
    oversamplerUltra = std::make_unique<Oversampling> (
        (size_t) channels, stagesFor (true, 2), Oversampling::filterHalfBandFIREquiripple, false, true);
    oversamplerNormal->initProcessing ((size_t) samplesPerBlock);
    oversamplerUltra->initProcessing ((size_t) samplesPerBlock);

    const auto oversampled = runsOversampled (sampleRate);
    latencyNormal = measureProcessedPathDelay (
        sampleRate, samplesPerBlock, oversampled ? oversamplerNormal.get() : nullptr);
    latencyUltra = oversampled
                       ? measureProcessedPathDelay (sampleRate, samplesPerBlock, oversamplerUltra.get())
                       : latencyNormal;
    setLatencySamples (values.isOn (Parameters::ultra) ? latencyUltra : latencyNormal);

    preparedSpec = spec;
    preparedSelection = {
        values.asInt (Parameters::tape), values.asInt (Parameters::tone), values.isOn (Parameters::ultra)};
    firstBlockPending = true;
    isPrepared = true;
}

void GuipluginAudioProcessor::prepareModels (const juce::dsp::ProcessSpec& spec,
                                             const Selection& selection) noexcept
{
    const auto rate = spec.sampleRate;
    tapeModels.prepare (spec,
                        selection.tape,
                        selection.tone,
                        selection.ultra,
                        rate * oversamplingFactor (rate, false),
                        rate * oversamplingFactor (rate, true));
}

void GuipluginAudioProcessor::releaseResources()
{
    postModelFilters.reset();
    outputStage.reset();
    bypassCrossfade.reset();
    inputConditioner.reset();
    spatialEffect.reset();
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

void GuipluginAudioProcessor::resetNonFiniteState() noexcept
{
    // Each stage checks the state it can read and resets what it cannot. The oversamplers' state
    // cannot be read: both are reset.
    tapeModels.recoverIfNotFinite();
    inputConditioner.recoverIfNotFinite();
    oversamplerNormal->reset();
    oversamplerUltra->reset();
    postModelFilters.recoverIfNotFinite();
    outputStage.recoverIfNotFinite();
    spatialEffect.recoverIfNotFinite();
    levelMeter.recoverIfNotFinite();
}

void GuipluginAudioProcessor::updateStages (const Parameters::Snapshot& p) noexcept
{
    const auto bias = p[Parameters::bias];
    const auto tape = p.asInt (Parameters::tape);
    const auto tone = p.asInt (Parameters::tone);

    inputConditioner.setInputTrimDecibels (p[Parameters::inputTrim]);
    inputConditioner.setBias (bias);
    inputConditioner.setCutoffs (p[Parameters::highPass], p[Parameters::lowPass]);
    tapeModels.setBias (bias);
    postModelFilters.setBiasShelf (bias, tape);
    postModelFilters.setHeadroomDecibels (p[Parameters::headroom]);
    outputStage.setEnhancer (p[Parameters::enhancer]);
    outputStage.setBias (bias);
    outputStage.setOutputLevelDecibels (TapeModelBank::levelTrimDbFor (tape, tone) + p[Parameters::output]);
    outputStage.setOutputTrimDecibels (p[Parameters::outputTrim]);
    outputStage.setDryMix (p[Parameters::dryMix] / 100.0f);
    spatialEffect.setWidth (p[Parameters::spatial]);
}

void GuipluginAudioProcessor::runModelStage (juce::dsp::AudioBlock<float> block, bool ultra) noexcept
{
    if (block.getNumChannels() == 0)
        return;

    if (runsOversampled (currentSampleRate))
    {
        auto& oversampler = ultra ? *oversamplerUltra : *oversamplerNormal;
        auto oversampled = oversampler.processSamplesUp (block);
        tapeModels.process (juce::dsp::ProcessContextReplacing<float> (oversampled));
        oversampler.processSamplesDown (block);
        return;
    }

    tapeModels.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void GuipluginAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, false);
}

void GuipluginAudioProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process (buffer, true);
}

void GuipluginAudioProcessor::process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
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

    const auto p = parameters->read();

    // The designs that follow the parameters, and the latency, also while Power is off.
    updateStages (p);

    // The chain keeps running while bypassed, so that its state follows the input and the
    // return fades in from where the processed signal would be.
    const auto powerOn = p.isOn (Parameters::power);

    // The first block is processed like any later one also when a host delivers the values set
    // before activation only with it (JUCE's LV2 wrapper reads its control ports in run()): the
    // gains start at its targets, the bypass where it asks, and a tape, tone or Ultra Mode other
    // than the prepared one is chosen at rest, without a switching sequence. Choosing it settles
    // the models over silence (as prepareToPlay does), once, in this block only.
    if (firstBlockPending)
    {
        const auto selection =
            Selection{p.asInt (Parameters::tape), p.asInt (Parameters::tone), p.isOn (Parameters::ultra)};

        if (selection != preparedSelection)
            prepareModels (preparedSpec, selection);

        inputConditioner.startAtTargets();
        outputStage.startAtTargets();
        bypassCrossfade.startAt (hostBypassed || !powerOn);
        firstBlockPending = false;
    }

    tapeModels.setSelection (
        p.asInt (Parameters::tape), p.asInt (Parameters::tone), p.isOn (Parameters::ultra));

    // Ultra Mode, and the oversampling and latency it brings, change at the swap of the switching
    // sequence, while the output is muted.
    const auto ultra = tapeModels.isUltraActive();
    const auto blockLatency = getLatencyFor (ultra);

    if (blockLatency != getLatencySamples())
        setLatencySamples (blockLatency);

    // Every stage works on the prepared channels only. A block without samples has no audio to
    // process; the switching sequence and the meters still take their step.
    auto block = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (
        0, (size_t) juce::jmin (bufferChannels, preparedChannels));
    const juce::dsp::ProcessContextReplacing<float> context (block);
    const auto hasAudio = numSamples > 0;

    if (hasAudio)
    {
        bypassCrossfade.captureInput (block);
        outputStage.captureDry (block);
        inputConditioner.process (context);
        runModelStage (block, ultra);
        postModelFilters.process (context);
    }

    // The dry copies follow the latency of the processed path. When a swap changes it, their
    // delays crossfade to the new one from the sample where the mute began, which is the same
    // sample whatever the block size.
    auto delayChangeAt = 0;

    if (tapeModels.applySwitchStep (block))
    {
        postModelFilters.resetSubsonicFilter();

        // The oversampler that takes over starts empty rather than from the state it was left in.
        if (tapeModels.isUltraActive() != ultra && oversamplerNormal != nullptr)
            (tapeModels.isUltraActive() ? oversamplerUltra : oversamplerNormal)->reset();

        const auto& sequence = tapeModels.getSwitchSequence();
        const auto blockStart = sequence.getSamplesPlayed() - numSamples;
        delayChangeAt = juce::jlimit (0, numSamples, sequence.getMuteStart() - blockStart);
    }

    const auto dryLatency = getLatencyFor (tapeModels.isUltraActive());
    bypassCrossfade.setInputDelay (dryLatency, delayChangeAt);
    outputStage.setDryDelay (dryLatency, delayChangeAt);

    if (hasAudio)
    {
        outputStage.process (context);
        spatialEffect.process (context);

        // Finite input far beyond any audio level can still overflow inside the chain. The host
        // then gets silence for the samples concerned, and the stages start afresh with the
        // next block.
        if (non_finite::contains (buffer, bufferChannels))
        {
            non_finite::silence (buffer, bufferChannels);
            resetNonFiniteState();
        }

        bypassCrossfade.process (block, hostBypassed || !powerOn);
    }

    if (!powerOn)
    {
        clearLevels();
        return;
    }

    levelMeter.process (block);
    levelLeft.meterValue.store (levelMeter.getLeftValue());
    levelRight.meterValue.store (levelMeter.getRightValue());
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

void GuipluginAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto tree = StateRestorer::treeToInstall (data, sizeInBytes, *apvts);

    // Under the tree's lock: the timer may be writing parameter values into it on the message
    // thread (an LV2 host calls this on a thread of its own).
    if (tree.isValid())
        apvts->replaceState (tree);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new GuipluginAudioProcessor();
}

#pragma once

#include "processor/Parameters.h"
#include "processor/bank/TapeModelBank.h"
#include "processor/stages/BypassCrossfade.h"
#include "processor/stages/InputConditioner.h"
#include "processor/stages/LevelMeter.h"
#include "processor/stages/OutputStage.h"
#include "processor/stages/PostModelFilters.h"
#include "processor/stages/SpatialEffect.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

class ProcessorPresetManager;

/** The Varlomo processor: one instance per plug-in instance.

    Owns the parameter state and the signal chain, answers the host's questions and saves and
    restores its state. The message thread constructs and destroys it and handles state and
    editor requests; the host's audio thread calls prepareToPlay, releaseResources and
    processBlock, which never overlap. The two threads share only atomics.
*/
class GuipluginAudioProcessor : public juce::AudioProcessor
{
public:
    GuipluginAudioProcessor();
    ~GuipluginAudioProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    /** The host's bypass: the input, delayed by the reported latency, faded in over 15 ms while
        the chain keeps running underneath, and faded out again when processBlock returns.
    */
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    //==============================================================================
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    const juce::String getName() const override { return "Varlomo"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}

    /** The one program is named, so that hosts listing programs or presets show a label. */
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    /** Replaces destData with the parameter state tree in JUCE's binary value-tree format. */
    void getStateInformation (juce::MemoryBlock& destData) override;

    /** Restores a state written by getStateInformation. Bytes that hold no readable tree are
        ignored and the current state stays.
    */
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    /** The latency reported to the host for a mode, in samples: the delay of the processed path
        at the default settings, measured in prepareToPlay at the prepared rate and reported from
        there on. The dry copy is delayed by the same amount. 0 before the first prepareToPlay.
    */
    int getLatencyFor (bool ultraMode) const noexcept { return ultraMode ? latencyUltra : latencyNormal; }

    /** True at the rates where the models run oversampled: every rate below 88.2 kHz. */
    static bool runsOversampled (double sampleRate) noexcept;

    /** How many times the host rate the models run at: below 88.2 kHz the smallest power of two
        that takes the rate to 88.2 kHz or above (2 at 44.1 and 48 kHz, 4 at 22.05 and 32 kHz),
        twice that in Ultra Mode; 1 from 88.2 kHz up, in either mode.
    */
    static int oversamplingFactor (double sampleRate, bool ultraMode) noexcept;

    /** Runs the model-switching sequence again with the models already chosen. The editor calls
        it on the message thread when its Ultra Mode switch changes; safe from any thread.
    */
    void restartModelSwitch() noexcept { tapeModels.restartModelSwitch(); }

    /** The two banks of tape models and their switching state. */
    TapeModelBank& getTapeModels() noexcept { return tapeModels; }

    //==============================================================================
    /** One side's meter value, written by the audio thread at the end of every block and read by
        the meter on the message thread.
    */
    struct Level
    {
        /** Only ever written with 0, when Power is off. */
        std::atomic<float> spareValue{0.0f};
        /** 5.5 x the smoothed RMS of the side's output: 1.0 is full deflection, more is possible. */
        std::atomic<float> meterValue{0.0f};
    };

    /** Channel 0; the meter in the window shows this one. */
    Level levelLeft;
    /** Channel 1, or channel 0 for a mono block. */
    Level levelRight;

    std::unique_ptr<juce::AudioProcessorValueTreeState> apvts;

    /** Lists, loads, saves and deletes presets and keeps the preset name and modified flag in the
        state; destroyed before apvts.
    */
    std::unique_ptr<ProcessorPresetManager> presetManager;

private:
    /** Runs the models over the block, oversampled by oversamplingFactor below 88.2 kHz and at
        the host rate otherwise.
    */
    void runModelStage (juce::dsp::AudioBlock<float> block, bool ultra) noexcept;

    /** One block of the chain, bypassed by the host or by Power with a crossfade. */
    void process (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    /** After a block whose output was not finite: resets every stage whose state may have become
        NaN or infinite, so that the next block starts from finite state.
    */
    void resetNonFiniteState() noexcept;

    /** The delay of the processed path in whole samples, measured with an impulse through the
        chain's linear stages, oversampled by the given oversampler or, when it is null, at the
        host rate. Resets the oversampler afterwards. Allocates.
    */
    int measureProcessedPathDelay (double sampleRate,
                                   int samplesPerBlock,
                                   juce::dsp::Oversampling<float>* oversampler);

    /** The power-off clear of both level records. */
    void clearLevels() noexcept;

    /** Hands every stage its values for the block. */
    void updateStages (const Parameters::Snapshot& parameters) noexcept;

    std::unique_ptr<Parameters> parameters;

    /** The models' choice: what prepareToPlay chose, and what a block asks for. */
    struct Selection
    {
        int tape = 0, tone = 0;
        bool ultra = false;

        bool operator!= (const Selection& other) const noexcept
        {
            return tape != other.tape || tone != other.tone || ultra != other.ultra;
        }
    };

    /** Makes the selection play at rest, with the state delays of the host rate's run rates in both modes. */
    void prepareModels (const juce::dsp::ProcessSpec& spec, const Selection& selection) noexcept;

    bool isPrepared = false;
    bool firstBlockPending = false;
    juce::dsp::ProcessSpec preparedSpec{};
    Selection preparedSelection;
    double currentSampleRate = 0.0;
    int preparedChannels = 0;
    int latencyNormal = 0;
    int latencyUltra = 0;

    InputConditioner inputConditioner;
    /** The oversamplers of the model stage without and with Ultra Mode. */
    std::unique_ptr<juce::dsp::Oversampling<float>> oversamplerNormal;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversamplerUltra;
    TapeModelBank tapeModels;
    PostModelFilters postModelFilters;
    OutputStage outputStage;
    BypassCrossfade bypassCrossfade;
    SpatialEffect spatialEffect;
    LevelMeter levelMeter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessor)
};

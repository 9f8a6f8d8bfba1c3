#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The envelope that hides a change of tape model from the listener.

    The sequence runs through four phases, each a fixed time at the host rate whatever the block
    size: the old model holds at full level, fades out linearly, is muted, and the new model fades
    in linearly. The new model takes over at the first block boundary at or after the start of the
    mute; when that boundary lies beyond the mute's own length (blocks longer than the mute), the
    mute lasts until the boundary, so the new model never plays unmuted before its fade-in.
    Outside a sequence the audio passes untouched.

    Everything runs on the audio thread except requestRestart, which any thread may call.
*/
class ModelSwitchSequence
{
public:
    /** The parts of the sequence, in the order they play. */
    enum class Phase
    {
        idle,
        hold,
        fadeOut,
        mute,
        fadeIn
    };

    /** The length of each phase in seconds. */
    static constexpr double holdSeconds = 0.032;
    static constexpr double fadeOutSeconds = 0.043;
    static constexpr double muteSeconds = 0.043;
    static constexpr double fadeInSeconds = 0.043;

    /** One block's place in the sequence. */
    struct Step
    {
        /** Samples of the sequence played before the block's first sample; -1 when idle. */
        int start = -1;
        /** True for the block at whose end the new model takes over. */
        bool swaps = false;
    };

    /** Sets the phase lengths in samples for the host rate, and stops the sequence. */
    void prepare (double sampleRate) noexcept;

    /** Stops the sequence and drops a restart that has not been taken yet. */
    void reset() noexcept;

    /** Starts the whole sequence at its first hold sample. */
    void start() noexcept;

    /** Asks for the whole sequence again; the next advance starts it. Any thread. */
    void requestRestart() noexcept { restartRequested.store (true); }

    /** Once per block of numSamples: takes a pending restart, then returns this block's step and
        moves on by numSamples.
    */
    Step advance (int numSamples) noexcept;

    /** Applies a step's gains to the block in place, sample by sample. */
    void apply (const Step& step, juce::dsp::AudioBlock<float> block) const noexcept;

    /** The gain at a position of the running sequence, in samples from its start. */
    float gainAt (int position) const noexcept;

    /** The phase at a position of the running sequence, in samples from its start. */
    Phase phaseAt (int position) const noexcept;

    /** How many samples of the sequence have played, up to the end of the last block advanced;
        counted from the last start.
    */
    int getSamplesPlayed() const noexcept { return position; }

    /** Where the mute starts, in samples from the start of the sequence. */
    int getMuteStart() const noexcept { return muteStart(); }

    /** How many samples of the sequence are still to come; 0 when idle. */
    int getSamplesRemaining() const noexcept { return running ? endSample() - position : 0; }

    /** Whether a restart waits to be taken by the next advance. */
    bool isRestartRequested() const noexcept { return restartRequested.load(); }

    /** The phase lengths in samples at the prepared rate. */
    int getHoldSamples() const noexcept { return holdSamples; }
    int getFadeOutSamples() const noexcept { return fadeOutSamples; }
    int getMuteSamples() const noexcept { return muteSamples; }
    int getFadeInSamples() const noexcept { return fadeInSamples; }

private:
    int muteStart() const noexcept { return holdSamples + fadeOutSamples; }
    int endSample() const noexcept { return muteEnd + fadeInSamples; }

    int holdSamples = 0, fadeOutSamples = 1, muteSamples = 0, fadeInSamples = 1;
    /** Samples of the running sequence already played. */
    int position = 0;
    /** Where the fade-in starts: the mute's own end, or the swap when that comes later. */
    int muteEnd = 0;
    bool running = false;
    bool swapped = false;
    std::atomic<bool> restartRequested{false};
};

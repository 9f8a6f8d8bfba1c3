#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>

/** The envelope that hides a change of tape model from the listener.

    The sequence runs block by block through four phases: the old model holds at full level, fades
    out linearly, is muted (the new model takes over at the first muted block and settles while
    silent), and the new model fades in linearly. Outside a sequence the audio passes untouched.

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

    /** The length of each phase in blocks. */
    static constexpr int holdBlocks = 3;
    static constexpr int fadeOutBlocks = 4;
    static constexpr int muteBlocks = 4;
    static constexpr int fadeInBlocks = 4;
    static constexpr int totalBlocks = holdBlocks + fadeOutBlocks + muteBlocks + fadeInBlocks;

    /** The fade-in blocks that prepareToPlay plays: the new stream starts from a quarter of full
        level rather than from silence.
    */
    static constexpr int fadeInBlocksAfterPrepare = 3;

    /** One block's place in the sequence. */
    struct Step
    {
        Phase phase = Phase::idle;
        /** 0 for the first block of the phase. */
        int blockInPhase = 0;

        /** True for the block at which the new model takes over. */
        bool swaps() const noexcept { return phase == Phase::mute && blockInPhase == 0; }
    };

    /** Stops the sequence and drops a restart that has not been taken yet. */
    void reset() noexcept;

    /** Starts the whole sequence at its first hold block. */
    void start() noexcept { position = 0; }

    /** Starts the sequence at its last `blocks` fade-in blocks (1 .. fadeInBlocks). */
    void startFadeIn (int blocks) noexcept;

    /** Asks for the whole sequence again; the next advance starts it. Any thread. */
    void requestRestart() noexcept { restartRequested.store (true); }

    /** Once per block: takes a pending restart, then returns this block's step and moves on. */
    Step advance() noexcept;

    /** Applies a step's gains to the block in place: 1 while holding or idle, 0 while muted,
        linear ramps sample by sample while fading.
    */
    static void apply (const Step& step, juce::dsp::AudioBlock<float> block) noexcept;

    /** The gain of sample k of n in a fading step. */
    static float fadeGain (const Step& step, int k, int n) noexcept;

    /** How many blocks of the sequence are still to come; 0 when idle. */
    int getBlocksRemaining() const noexcept { return totalBlocks - position; }

    /** Whether a restart waits to be taken by the next advance. */
    bool isRestartRequested() const noexcept { return restartRequested.load(); }

private:
    /** Blocks of the running sequence already played; totalBlocks when idle. */
    int position = totalBlocks;
    std::atomic<bool> restartRequested{false};
};

// The processor driven the way a plug-in validator drives it: random block sizes up to the
// prepared maximum, sample rates from 22.05 to 192 kHz, prepare and release cycles, mono and
// stereo; then with parameter automation from a thread of its own, state saves and restores and
// editors opened and closed on the message thread, all while another thread plays the audio.
// CTest label "stress": ctest -L stress.
#include "tests/support/TestHelpers.h"

#include "processor/ParameterIds.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

using namespace testing_helpers;

namespace
{
constexpr double sampleRates[] = {22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};

/** One host session, fully determined by its seed: what the audio thread does and hears. */
struct Session
{
    explicit Session (unsigned seed)
        : rng (seed)
    {
    }

    int pick (int low, int high) { return std::uniform_int_distribution<int> (low, high) (rng); }
    float uniform (float low, float high) { return std::uniform_real_distribution<float> (low, high) (rng); }

    /** Block sizes up to the maximum, with 1, the maximum and odd sizes well represented. */
    int blockSize (int maximum)
    {
        switch (pick (0, 5))
        {
            case 0:
                return 1;
            case 1:
                return maximum;
            case 2:
                return juce::jmin (maximum, 2 * pick (0, maximum / 2) + 1);
            default:
                return pick (1, maximum);
        }
    }

    /** Noise, with now and then a loud stretch up to +12 dBFS. */
    void fill (juce::AudioBuffer<float>& block)
    {
        const auto level = pick (0, 9) == 0 ? 4.0f : 0.3f;

        for (int c = 0; c < block.getNumChannels(); ++c)
            for (int i = 0; i < block.getNumSamples(); ++i)
                block.setSample (c, i, uniform (-level, level));
    }

    std::mt19937 rng;
};

bool allFinite (const juce::AudioBuffer<float>& block)
{
    for (int c = 0; c < block.getNumChannels(); ++c)
        for (int i = 0; i < block.getNumSamples(); ++i)
            if (!std::isfinite (block.getSample (c, i)))
                return false;

    return true;
}

void setRandomParameter (GuipluginAudioProcessor& processor, Session& session)
{
    auto& parameters = processor.getParameters();
    auto* parameter = parameters[session.pick (0, parameters.size() - 1)];
    parameter->setValueNotifyingHost (session.uniform (0.0f, 1.0f));
}

/** Runs a seeded session on one fresh instance and returns every output sample it produced.
    Parameters move and states are saved and restored between blocks, on the calling thread.
*/
std::vector<float> runSession (int channels, unsigned seed)
{
    Session session (seed);
    GuipluginAudioProcessor processor;
    std::vector<float> output;
    juce::MidiBuffer midi;
    juce::MemoryBlock savedState;

    for (int cycle = 0; cycle < 10; ++cycle)
    {
        const auto rate = sampleRates[session.pick (0, (int) std::size (sampleRates) - 1)];
        const int maximumBlocks[] = {1, 17, 64, 333, 512, 1024, 2048};
        const auto maximum = maximumBlocks[session.pick (0, (int) std::size (maximumBlocks) - 1)];

        processor.setPlayConfigDetails (channels, channels, rate, maximum);
        processor.prepareToPlay (rate, maximum);
        juce::AudioBuffer<float> block (channels, maximum);

        // About a tenth of a second per cycle, at least forty blocks.
        for (int done = 0, blocks = 0; done < (int) (0.1 * rate) || blocks < 40; ++blocks)
        {
            const auto n = session.blockSize (maximum);
            block.setSize (channels, n, false, false, true);
            session.fill (block);
            processor.processBlock (block, midi);
            done += n;

            if (!allFinite (block))
            {
                ADD_FAILURE() << "non-finite output at " << rate << " Hz, block of " << n;
                return output;
            }

            // The latency is the one of the mode the models run in: a change of Ultra Mode takes
            // effect within its switching sequence.
            if (processor.getLatencySamples() !=
                processor.getLatencyFor (processor.getTapeModels().isUltraActive()))
            {
                ADD_FAILURE() << "latency " << processor.getLatencySamples() << " at " << rate << " Hz";
                return output;
            }

            for (int c = 0; c < channels; ++c)
                output.insert (output.end(), block.getReadPointer (c), block.getReadPointer (c) + n);

            switch (session.pick (0, 19))
            {
                case 0:
                    setRandomParameter (processor, session);
                    break;
                case 1:
                    processor.getStateInformation (savedState);
                    break;
                case 2:
                    if (!savedState.isEmpty())
                        processor.setStateInformation (savedState.getData(), (int) savedState.getSize());
                    break;
                default:
                    break;
            }
        }

        processor.releaseResources();
    }

    return output;
}
} // namespace

TEST (HostStress, RandomBlocksRatesAndPrepareCyclesAreFiniteAndDeterministic)
{
    for (const auto channels : {1, 2})
    {
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        const auto first = runSession (channels, 40u + (unsigned) channels);
        const auto second = runSession (channels, 40u + (unsigned) channels);

        ASSERT_FALSE (first.empty());
        ASSERT_EQ (first.size(), second.size());
        EXPECT_EQ (std::memcmp (first.data(), second.data(), first.size() * sizeof (float)), 0)
            << "two instances given the same session produced different audio";

        // A different session gives different audio: the comparison above can fail.
        const auto other = runSession (channels, 90u);
        EXPECT_TRUE (other.size() != first.size() ||
                     std::memcmp (first.data(), other.data(), first.size() * sizeof (float)) != 0);
    }
}

TEST (HostStress, AutomationStateAndEditorsWhileAudioRuns)
{
    using Clock = std::chrono::steady_clock;

    for (const auto channels : {1, 2})
    {
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        GuipluginAudioProcessor processor;
        processor.setPlayConfigDetails (channels, channels, 48000.0, 512);

        // States to restore: this instance's own, and one of another instance with other settings.
        std::vector<juce::MemoryBlock> states{stateOf (processor)};
        {
            GuipluginAudioProcessor other;
            setParameter (other, ParameterIds::ultraButton, 1.0f);
            setParameter (other, ParameterIds::tapeKnob, 3.0f);
            setParameter (other, ParameterIds::spatialKnob, 0.8f);
            states.push_back (stateOf (other));
        }

        std::atomic<bool> running{true};
        std::atomic<int> blocks{0}, badBlocks{0}, badLatencies{0}, cycles{0};
        std::atomic<long> automationWrites{0};

        // The host's audio thread: prepare, blocks of random size, release, at changing rates.
        std::thread audio (
            [&]
            {
                Session session (7u);
                juce::MidiBuffer midi;

                while (running.load())
                {
                    const auto rate = sampleRates[session.pick (0, (int) std::size (sampleRates) - 1)];
                    const auto maximum = session.pick (1, 1024);
                    processor.prepareToPlay (rate, maximum);
                    juce::AudioBuffer<float> block (channels, maximum);

                    for (int i = 0; i < 60 && running.load(); ++i)
                    {
                        block.setSize (channels, session.blockSize (maximum), false, false, true);
                        session.fill (block);
                        processor.processBlock (block, midi);
                        blocks.fetch_add (1);

                        if (!allFinite (block))
                            badBlocks.fetch_add (1);

                        // Ultra Mode may move between the block and this check: either mode's
                        // latency is right.
                        const auto latency = processor.getLatencySamples();
                        if (latency != processor.getLatencyFor (false) &&
                            latency != processor.getLatencyFor (true))
                            badLatencies.fetch_add (1);
                    }

                    processor.releaseResources();
                    cycles.fetch_add (1);
                }
            });

        // Host automation: parameter writes through the host's path, about one per sample at 48 kHz.
        std::thread automation (
            [&]
            {
                Session session (11u);

                while (running.load())
                {
                    for (int i = 0; i < 48; ++i)
                        setRandomParameter (processor, session);

                    automationWrites.fetch_add (48);
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
            });

        // The message thread: saves, restores, editors opened and closed, timers and async updates.
        // At least 1.5 s and 24 rounds (sanitizer builds open editors slowly), and until the audio
        // thread has run the blocks and prepare cycles checked below (a prepare settles the models
        // and measures the latency, slow in sanitizer builds), at most a minute.
        int restores = 0, editors = 0;
        const auto start = Clock::now();
        auto busy = [&] (int step)
        {
            const auto elapsed = Clock::now() - start;
            return elapsed < std::chrono::seconds (60) &&
                   (elapsed < std::chrono::milliseconds (1500) || step < 24 || blocks.load() <= 200 ||
                    cycles.load() <= 3);
        };

        for (int step = 0; busy (step); ++step)
        {
            juce::MemoryBlock saved;
            processor.getStateInformation (saved);

            if (step % 3 == 0)
                states.push_back (saved);

            const auto& state = states[(size_t) step % states.size()];
            processor.setStateInformation (state.getData(), (int) state.getSize());
            ++restores;

            if (step % 4 == 0)
            {
                std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
                ASSERT_NE (editor, nullptr);
                editor->setSize (600, 300);
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
                editor.reset();
                ++editors;
            }

            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
        }

        running.store (false);
        audio.join();
        automation.join();

        EXPECT_EQ (badBlocks.load(), 0);
        EXPECT_EQ (badLatencies.load(), 0);
        EXPECT_GT (blocks.load(), 200);
        EXPECT_GT (cycles.load(), 3);
        EXPECT_GT (automationWrites.load(), 10000);
        EXPECT_GT (restores, 20);
        EXPECT_GT (editors, 5);

        // What is left is an ordinary, consistent state: it reads back to the same bytes.
        processor.apvts->copyState();
        const auto finalState = stateOf (processor);
        processor.setStateInformation (finalState.getData(), (int) finalState.getSize());
        EXPECT_EQ (stateOf (processor), finalState);
    }
}

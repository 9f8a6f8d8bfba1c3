#include "tests/support/TestHelpers.h"
#include "tests/support/ToggleMeasurement.h"

#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace testing_helpers;
namespace measure = toggle_measurement;

namespace
{
constexpr double rate = 48000.0;
constexpr size_t changeAt = 28800;    // 0.6 s
constexpr size_t afterChange = 12000; // 250 ms: the whole switching sequence

enum class Change
{
    tape,
    ultraOn,
    ultraOff
};

/** Channel 0 of a 220 Hz sine through the processor, with the change made at the first block
    boundary at or after changeAt (returned in `at`).
*/
std::vector<float> record (Change change, int blockSize, size_t& at)
{
    GuipluginAudioProcessor processor;
    setParameter (processor, ParameterIds::ultraButton, change == Change::ultraOff ? 1.0f : 0.0f);
    processor.prepareToPlay (rate, blockSize);

    std::vector<float> output;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    at = 0;

    for (size_t start = 0; start < changeAt + afterChange; start += (size_t) blockSize)
    {
        if (start >= changeAt && at == 0)
        {
            at = start;

            if (change == Change::tape)
                setParameter (processor, ParameterIds::tapeKnob, 2.0f);
            else
                setParameter (processor, ParameterIds::ultraButton, change == Change::ultraOn ? 1.0f : 0.0f);
        }

        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = measure::testSine (rate, (long long) start + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        processor.processBlock (buffer, midi);

        for (int i = 0; i < blockSize; ++i)
            output.push_back (buffer.getSample (0, i));
    }

    return output;
}
} // namespace

TEST (UltraModeSwitch, ChangesOversamplingAndLatencyUnderTheMuteOfItsSequence)
{
    // Ultra Mode changes the oversampler and the latency. Heard at full level that is a jump and
    // a broadband burst (the oversampler that takes over starts empty or stale, and the signal
    // moves by 35 samples); under the mute of the switching sequence it is as quiet as a change of
    // tape, the control: no larger step than the steady sine's (within 1.5 times), and above 4 kHz
    // no louder than -100 dBFS, the level of the faded tape switch (-106 to -114 dBFS here, the
    // fade's own corners).
    for (const auto blockSize : {64, 512, 4096})
    {
        SCOPED_TRACE ("blocks of " + std::to_string (blockSize));
        const auto steadyBegin = (size_t) (0.3 * rate);

        size_t at = 0;
        const auto tape = record (Change::tape, blockSize, at);
        const auto control =
            measure::measure (tape, measure::above4kHz (tape, rate), steadyBegin, at, afterChange, rate);

        for (const auto change : {Change::ultraOn, Change::ultraOff})
        {
            SCOPED_TRACE (change == Change::ultraOn ? "Ultra on" : "Ultra off");
            const auto output = record (change, blockSize, at);
            const auto figures = measure::measure (
                output, measure::above4kHz (output, rate), steadyBegin, at, afterChange, rate);

            std::cout << "blocks of " << blockSize
                      << (change == Change::ultraOn ? ", Ultra on" : ", Ultra off") << ": step x"
                      << figures.stepRatio << ", above 4 kHz " << figures.burstDb << " dBFS (tape switch x"
                      << control.stepRatio << ", " << control.burstDb << " dBFS; steady "
                      << figures.steadyBurstDb << ")\n";

            EXPECT_LT (control.stepRatio, 1.5f);
            EXPECT_LT (control.burstDb, -100.0f);
            EXPECT_LT (figures.stepRatio, 1.5f);
            EXPECT_LT (figures.burstDb, -100.0f);
        }
    }
}

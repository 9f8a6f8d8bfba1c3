/*
 * A sine is streamed block by block through a fresh processor that is bypassed from about 0.6 s to
 * 0.9 s, either by its own power parameter or by the host's bypass call. Each recording keeps
 * channel 0, the samples where the switches really fell and the reported latency. The test
 * measures both transitions against the steady signal and a synthetic linear fade, then compares
 * the bypassed stretch with the delayed input sample by sample.
 */
#include "tests/support/TestHelpers.h"
#include "tests/support/ToggleMeasurement.h"

#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <iostream>

using namespace testing_helpers;
namespace measure = toggle_measurement;

namespace
{
enum class Switch
{
    power,
    hostBypass
};

constexpr double rate = 48000.0;
constexpr size_t offAt = 28800, onAt = 43200, endAt = 57600; // 0.6 s, 0.9 s, 1.2 s
constexpr size_t afterSwitch = 1920;                         // 40 ms

/** Channel 0 of the output and the sample at which each switch took effect (the first block
    boundary at or after the time asked for).
*/
struct Recording
{
    std::vector<float> output;
    size_t switchedOff = 0, switchedOn = 0;
    int latency = 0;
};

Recording record (Switch control, int blockSize)
{
    GuipluginAudioProcessor processor;
    processor.prepareToPlay (rate, blockSize);

    Recording result;
    // Read after prepareToPlay, so it is the value reported for this rate and block size.
    result.latency = processor.getLatencySamples();
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;

    // Only whole blocks are run, so the output can be longer than endAt: with blocks of 4096 it
    // takes 15 blocks, 61440 samples.
    for (size_t start = 0; start < endAt; start += (size_t) blockSize)
    {
        const auto bypassed = start >= offAt && start < onAt;

        // Zero can stand for "not switched yet" because offAt is above zero. With blocks of 4096
        // the switch off lands at 32768, not 28800, and the switch on at 45056, not 43200.
        if (bypassed && result.switchedOff == 0)
            result.switchedOff = start;
        if (!bypassed && start >= onAt && result.switchedOn == 0)
            result.switchedOn = start;

        // The buffer is processed in place, so it is refilled for each block. Taking the sine from
        // the absolute sample index keeps its phase continuous across blocks; a jump there would
        // count as a click.
        for (int i = 0; i < blockSize; ++i)
        {
            const auto x = measure::testSine (rate, (long long) start + i);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }

        if (control == Switch::power)
        {
            setParameter (processor, ParameterIds::powerButton, bypassed ? 0.0f : 1.0f);
            processor.processBlock (buffer, midi);
        }
        else if (bypassed)
        {
            // The power parameter is left untouched here, so the choice of callback alone makes
            // the switch.
            processor.processBlockBypassed (buffer, midi);
        }
        else
        {
            processor.processBlock (buffer, midi);
        }

        for (int i = 0; i < blockSize; ++i)
            result.output.push_back (buffer.getSample (0, i));
    }

    return result;
}
} // namespace

TEST (Bypass, PowerAndHostBypassFadeWithoutClickAndDelayTheInputByTheLatency)
{
    struct Case
    {
        Switch control;
        int blockSize;
    };

    const Case cases[] = {{Switch::power, 64},
                          {Switch::power, 512},
                          {Switch::power, 4096},
                          {Switch::hostBypass, 64},
                          {Switch::hostBypass, 512},
                          {Switch::hostBypass, 4096}};

    const auto control = measure::linearFadeControl (rate, offAt, afterSwitch);
    std::cout << "10 ms linear fade of the sine: step x" << control.stepRatio << ", above 4 kHz "
              << control.burstDb << " dBFS\n";

    for (const auto& c : cases)
    {
        const auto name = juce::String (c.control == Switch::power ? "Power" : "host Bypass") +
                          ", blocks of " + juce::String (c.blockSize);
        SCOPED_TRACE (name);

        const auto recording = record (c.control, c.blockSize);
        const auto highBand = measure::above4kHz (recording.output, rate);
        // The steady reference starts at sample 14400, leaving out the start of the stream.
        const auto steadyBegin = (size_t) (0.3 * rate);

        const auto off = measure::measure (
            recording.output, highBand, steadyBegin, recording.switchedOff, afterSwitch, rate);
        // Here the reference is the bypassed stretch, starting 1920 samples after the switch off
        // to keep that fade out of it.
        const auto on = measure::measure (recording.output,
                                          highBand,
                                          recording.switchedOff + afterSwitch,
                                          recording.switchedOn,
                                          afterSwitch,
                                          rate);

        std::cout << name << ": off step x" << off.stepRatio << ", " << off.burstDb << " dBFS (steady "
                  << off.steadyBurstDb << "); on step x" << on.stepRatio << ", " << on.burstDb
                  << " dBFS (steady " << on.steadyBurstDb << ")\n";

        for (const auto& figures : {off, on})
        {
            EXPECT_LT (figures.stepRatio, 1.5f);
            // No louder above 4 kHz than the sine under a plain 10 ms linear fade, or than the
            // steady output itself.
            EXPECT_LT (figures.burstDb, std::max (control.burstDb, figures.steadyBurstDb + 6.0f));
        }

        // Once the fade is over, the bypassed output is the input, delayed by the latency.
        const auto fadeEnd = recording.switchedOff + (size_t) (0.02 * rate);
        // The comparison is exact, so even a tiny leftover of the processed signal counts. With
        // blocks of 64 it covers samples 29760 to 43199.
        int mismatches = 0;
        for (auto i = fadeEnd; i < recording.switchedOn; ++i)
            if (recording.output[i] != measure::testSine (rate, (long long) i - recording.latency))
                ++mismatches;

        EXPECT_EQ (mismatches, 0) << "latency " << recording.latency;
    }
}

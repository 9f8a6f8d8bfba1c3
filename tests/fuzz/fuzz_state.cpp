// Arbitrary bytes as host state: setStateInformation must read what it can, ignore the rest,
// never crash, hang or leak, and leave a state that can be written and read back, with which the
// chain still produces finite audio.
#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseFuzzingEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Both live as long as the process.
    static auto& processor = []() -> GuipluginAudioProcessor&
    {
        auto* p = new GuipluginAudioProcessor();
        p->prepareToPlay (48000.0, 64);
        return *p;
    }();
    static auto& block = *new juce::AudioBuffer<float> (2, 64);

    processor.setStateInformation (data,
                                   (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock written;
    processor.getStateInformation (written);
    processor.setStateInformation (written.getData(), (int) written.getSize());

    for (auto* parameter : processor.getParameters())
        if (!std::isfinite (parameter->getValue()) || parameter->getValue() < 0.0f ||
            parameter->getValue() > 1.0f)
            __builtin_trap();

    // Whatever the restored values are, the audio that follows is finite.
    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                block.setSample (c, i, 0.5f * std::sin (0.05f * (float) (i + 64 * round)));

        processor.processBlock (block, midi);

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 64; ++i)
                if (!std::isfinite (block.getSample (c, i)))
                    __builtin_trap();
    }

    return 0;
}

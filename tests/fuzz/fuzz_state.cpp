// Arbitrary bytes as host state: setStateInformation must read what it can, ignore the rest,
// never crash, hang or leak, and leave a state that can be written and read back.
#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseFuzzingEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static auto& processor = *new GuipluginAudioProcessor(); // lives as long as the process

    processor.setStateInformation (data, (int) juce::jmin (size, (std::size_t) std::numeric_limits<int>::max()));

    juce::MemoryBlock written;
    processor.getStateInformation (written);
    processor.setStateInformation (written.getData(), (int) written.getSize());

    for (auto* parameter : processor.getParameters())
        if (! std::isfinite (parameter->getValue()) || parameter->getValue() < 0.0f || parameter->getValue() > 1.0f)
            __builtin_trap();

    return 0;
}

// Arbitrary bytes as a preset file chosen from the preset box: the box loads it through the real
// menu path; whatever the file holds, nothing may crash, hang or leak, no dialog may open, and
// the state must stay writable.
#include "FuzzSupport.h"

#include "processor/PluginProcessor.h"
#include "ui/PresetBox.h"

#include <cstddef>
#include <cstdint>

namespace
{
/** Any dialog would block the fuzzer: a load that asks for a file is a failure. */
class NoDialogs : public PresetFileChooser
{
public:
    std::optional<juce::File>
    chooseSaveFile (const juce::String&, const juce::File&, const juce::String&) override
    {
        __builtin_trap();
    }

    std::optional<juce::File>
    chooseOpenFile (const juce::String&, const juce::File&, const juce::String&) override
    {
        __builtin_trap();
    }
};
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseFuzzingEnvironment();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Both live as long as the process.
    static auto& processor = *new GuipluginAudioProcessor();
    static auto& box = []() -> PresetBox&
    {
        processor.presetManager->setFileChooser (std::make_unique<NoDialogs>());
        return *new PresetBox (*processor.presetManager);
    }();

    const auto file = processor.presetManager->presetDirectory.getChildFile ("Fuzzed.rcp");
    file.replaceWithData (data, size);

    box.refreshMenu();

    for (int index = 0; index < box.getNumItems(); ++index)
        if (box.getItemText (index) == "Fuzzed")
            box.setSelectedItemIndex (index, juce::sendNotificationSync);

    juce::MemoryBlock written;
    processor.getStateInformation (written);

    for (auto* parameter : processor.getParameters())
        if (!std::isfinite (parameter->getValue()))
            __builtin_trap();

    return 0;
}

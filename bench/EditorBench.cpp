// Opening and closing the window as a host does: the editor built on a live processor, sized from
// its settings, then destroyed. The pictures come from the image cache after the first opening.

#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
/** A temporary HOME and settings folder, so that the presets and the window settings written
    here never reach the user's files or the machine-wide settings.
*/
struct PrivateFolders
{
    PrivateFolders()
    {
        root.createDirectory();
        setenv ("HOME", root.getFullPathName().toRawUTF8(), 1);
        GuipluginAudioProcessorEditor::setWindowSettingsFolder (root.getChildFile ("settings"));
    }

    ~PrivateFolders()
    {
        GuipluginAudioProcessorEditor::setWindowSettingsFolder ({});
        root.deleteRecursively();
    }

    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("varlomo-editor-bench", {}, false);
};

void editorOpenAndClose (benchmark::State& state)
{
    PrivateFolders folders;
    juce::ScopedJuceInitialiser_GUI juce;
    GuipluginAudioProcessor processor;

    // Fill the image cache as a first opening does.
    std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());

    for (auto _ : state)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        benchmark::DoNotOptimize (editor.get());
    }
}
} // namespace

BENCHMARK (editorOpenAndClose)->Unit (benchmark::kMillisecond);

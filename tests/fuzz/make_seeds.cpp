// Writes the seed corpora of the fuzzers that take plug-in state: real state bytes of a fresh
// instance and of an edited one. Run from the repository root after a build:
//   build-fuzz/tests/fuzz/varlomo_fuzz_seeds tests/fuzz/corpus
#include "processor/PluginProcessor.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    if (argc != 2)
        return 2;

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    auto write = [&] (GuipluginAudioProcessor& processor, const juce::String& name)
    {
        processor.apvts->copyState(); // the parameter state's timer would do this in a host
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        for (const auto* folder : {"state", "preset"})
        {
            corpus.getChildFile (folder).createDirectory();
            corpus.getChildFile (folder).getChildFile (name).replaceWithData (state.getData(),
                                                                              state.getSize());
        }
    };

    GuipluginAudioProcessor fresh;
    write (fresh, "fresh.bin");

    GuipluginAudioProcessor edited;
    for (const auto& [id, value] : {std::pair{"driveKnob", 2.4f},
                                    {"tapeKnob", 3.0f},
                                    {"toneKnob", 2.0f},
                                    {"ultraButton", 1.0f},
                                    {"spatialKnob", -0.4f},
                                    {"lpKnob", 9000.0f}})
    {
        auto* parameter = edited.apvts->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
    write (edited, "edited.bin");
    return 0;
}

#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

void initialiseFuzzingEnvironment()
{
    static const auto home = []
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("varlomo-fuzz-home-XXXXXX")
                           .getFullPathName()
                           .toStdString();
        if (mkdtemp (pattern.data()) == nullptr)
            std::abort();
        const juce::File folder (pattern);
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();

    // Never destroyed: the fuzzer ends with exit(), and JUCE's shutdown must not run among the
    // static destructors of its own singletons.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (home, juce);
}

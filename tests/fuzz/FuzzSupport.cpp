#include "FuzzSupport.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

void initialiseFuzzingEnvironment()
{
    static const auto home = [] {
        auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("varlomo-fuzz-home", {}, false);
        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
        return folder;
    }();

    // Never destroyed: the fuzzer ends with exit(), and JUCE's shutdown must not run among the
    // static destructors of its own singletons.
    static auto* juce = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (home, juce);
}

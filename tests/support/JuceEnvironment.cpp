#include "TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
/** JUCE's message manager and timers exist for the whole test run, as they do in a host, and
    HOME points at a fresh temporary folder, so that nothing a test does (the preset folder in
    the documents folder, window settings) touches the real user's files.
*/
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        // CTest runs many test processes at once: each needs a folder no other one picks.
        home = testing_helpers::makeUniqueTemporaryFolder ("varlomo-tests-home");
        testing_helpers::pointHomeAt (home);

        initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }

    void TearDown() override
    {
        initialiser.reset();
        home.deleteRecursively();
    }

private:
    juce::File home;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment);
} // namespace

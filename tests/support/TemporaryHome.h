#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace testing_helpers
{
/** Creates a folder under the system's temporary folder whose name no other process of a
    parallel test run can pick at the same moment (mkdtemp), e.g. "varlomo-presets-a81Kq2".
*/
inline juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    if (mkdtemp (pattern.data()) == nullptr)
        std::abort();
    return juce::File (pattern);
}

/** Points HOME at the folder and drops the XDG overrides, so that the user folders JUCE
    answers (documents, settings) lie below it and a test never touches the real user's files.
*/
inline void pointHomeAt (const juce::File& folder)
{
    setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    unsetenv ("XDG_CONFIG_HOME");
    unsetenv ("XDG_DOCUMENTS_DIR");
}
} // namespace testing_helpers

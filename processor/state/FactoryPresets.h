#pragma once

#include <juce_core/juce_core.h>

#include <vector>

/** The presets that come with the plug-in, and their installation into the preset folder.

    The presets are embedded in the plug-in as the files the preset manager would save. They are
    installed as the sub-folder "Factory" of the preset folder (the preset box shows it as a
    sub-menu) only when nothing of that name exists: a preset the user deleted from it stays
    deleted until the whole sub-folder is gone, and no existing file is ever replaced. The files
    are written into a hidden folder beside it first, which then takes the name in one rename, so
    a failure part-way leaves nothing behind and two instances starting at once install it once.
*/
class FactoryPresets
{
public:
    /** One preset: its name (the file name without extension) and the file's bytes. */
    struct Preset
    {
        juce::String name;
        juce::MemoryBlock bytes;
    };

    /** What an installation came to. */
    enum class Outcome
    {
        installed,      ///< the sub-folder was missing and now holds every preset
        alreadyPresent, ///< something named "Factory" exists already and was left alone
        notWritable     ///< the sub-folder could not be written; the preset folder is as it was
    };

    /** The name of the sub-folder. */
    static constexpr const char* folderName = "Factory";

    /** The presets embedded in the plug-in, sorted by name. */
    static std::vector<Preset> embedded();

    /** Installs presets as the sub-folder "Factory" of presetFolder when nothing of that name
        exists there. Call on the message thread.
    */
    static Outcome install (const juce::File& presetFolder, const std::vector<Preset>& presets);

    /** A sentence saying what the outcome means for the user. */
    static juce::String describe (Outcome outcome, const juce::File& presetFolder);
};

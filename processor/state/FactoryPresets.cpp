#include "FactoryPresets.h"

#include "ProcessorPresetManager.h"

#include <VarlomoPresets.h>

#include <cstdio>

std::vector<FactoryPresets::Preset> FactoryPresets::embedded()
{
    std::vector<Preset> presets;

    for (int i = 0; i < VarlomoPresets::namedResourceListSize; ++i)
    {
        int size = 0;
        const auto* data = VarlomoPresets::getNamedResource (VarlomoPresets::namedResourceList[i], size);
        const juce::File asFile ("/" + juce::String::fromUTF8 (VarlomoPresets::originalFilenames[i]));

        if (data != nullptr && asFile.hasFileExtension (".rcp"))
            presets.push_back (
                {asFile.getFileNameWithoutExtension(), juce::MemoryBlock (data, (size_t) size)});
    }

    std::sort (presets.begin(),
               presets.end(),
               [] (const Preset& a, const Preset& b) { return a.name.compareNatural (b.name) < 0; });
    return presets;
}

namespace
{
constexpr const char* stagingPrefix = ".Factory-installing-";

/** Removes the hidden folders that installations interrupted by a crash left behind (the preset
    box would list them as sub-menus). One younger than a minute may belong to an installation
    still under way in another instance, and is left alone.
*/
void removeAbandonedStagingFolders (const juce::File& presetFolder)
{
    const auto abandonedBefore = juce::Time::getCurrentTime() - juce::RelativeTime::minutes (1.0);

    for (const auto& entry : juce::RangedDirectoryIterator (
             presetFolder, false, juce::String (stagingPrefix) + "*", juce::File::findDirectories))
        if (entry.getModificationTime() < abandonedBefore)
            entry.getFile().deleteRecursively();
}
} // namespace

FactoryPresets::Outcome FactoryPresets::install (const juce::File& presetFolder,
                                                 const std::vector<Preset>& presets)
{
    const auto target = presetFolder.getChildFile (folderName);

    if (presetFolder.isDirectory())
        removeAbandonedStagingFolders (presetFolder);

    if (target.exists())
        return Outcome::alreadyPresent;

    if (!presetFolder.isDirectory())
        return Outcome::notWritable;

    // A name of its own per attempt, so that instances starting together never share one.
    const auto staging = presetFolder.getChildFile (".Factory-installing-" +
                                                    juce::String::toHexString (juce::Random().nextInt64()));

    if (!staging.createDirectory().wasOk())
        return Outcome::notWritable;

    for (const auto& preset : presets)
    {
        if (!ProcessorPresetManager::replaceFileWithBytes (staging.getChildFile (preset.name + ".rcp"),
                                                           preset.bytes))
        {
            staging.deleteRecursively();
            return Outcome::notWritable;
        }
    }

    // rename() refuses to replace a folder that holds anything, so a "Factory" that appeared
    // meanwhile keeps its content.
    const auto renamed =
        std::rename (staging.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0;

    if (renamed)
        return Outcome::installed;

    staging.deleteRecursively();
    return target.exists() ? Outcome::alreadyPresent : Outcome::notWritable;
}

juce::String FactoryPresets::describe (Outcome outcome, const juce::File& presetFolder)
{
    const auto target = presetFolder.getChildFile (folderName).getFullPathName();

    switch (outcome)
    {
        case Outcome::installed:
            return "The factory presets were installed in " + target + ".";
        case Outcome::alreadyPresent:
            return target +
                   " exists and was left as it is; remove it to have the factory presets installed again.";
        case Outcome::notWritable:
            break;
    }

    return "The factory presets could not be written to " + target +
           "; nothing in the preset folder was changed.";
}

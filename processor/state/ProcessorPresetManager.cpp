#include "ProcessorPresetManager.h"

#include "NativePresetFileChooser.h"
#include "processor/PluginProcessor.h"

ProcessorPresetManager::ProcessorPresetManager (GuipluginAudioProcessor& owner,
                                                juce::AudioProcessorValueTreeState& parameterState,
                                                const juce::File& folder)
    : processor (owner)
    , valueTreeState (parameterState)
    , presetDirectory (folder)
    , fileChooser (std::make_unique<NativePresetFileChooser>())
{
    if (presetDirectory.getFullPathName().isEmpty() || !presetDirectory.exists())
        presetDirectory.createDirectory();

    valueTreeState.state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultFile = presetDirectory.getChildFile ("Default" + presetExtension);

    if (!defaultFile.existsAsFile())
        savePresetInternal (nullptr, defaultFile);
}

FactoryPresets::Outcome ProcessorPresetManager::installFactoryPresets()
{
    factoryPresetsOutcome = FactoryPresets::install (presetDirectory, FactoryPresets::embedded());
    return factoryPresetsOutcome;
}

void ProcessorPresetManager::setFileChooser (std::unique_ptr<PresetFileChooser> newChooser)
{
    if (newChooser != nullptr)
        fileChooser = std::move (newChooser);
}

bool ProcessorPresetManager::savePresetInternal (juce::ValueTree::Listener* listenerToExclude,
                                                 juce::File file)
{
    if (file == juce::File())
    {
        auto chosen = fileChooser->chooseSaveFile (
            "Choose output file location...",
            presetDirectory.getNonexistentChildFile ("New Preset", presetExtension, true),
            "*" + presetExtension);
        if (!chosen.has_value() || *chosen == juce::File())
            return false;

        file = *chosen;
    }

    // Bring the parameter values into the tree now, so that copying them while the bytes are
    // taken below changes nothing that the preset box would count as a modification.
    valueTreeState.copyState();

    auto& state = valueTreeState.state;

    // The two properties are set before the bytes are taken, so that the file records its own
    // name and an unmodified flag; they get their old values back if the file is not written.
    const auto* oldName = state.getPropertyPointer (currentPresetId);
    const auto* oldModified = state.getPropertyPointer (presetModifiedId);
    const std::optional<juce::var> previousName =
        oldName != nullptr ? std::optional<juce::var> (*oldName) : std::nullopt;
    const std::optional<juce::var> previousModified =
        oldModified != nullptr ? std::optional<juce::var> (*oldModified) : std::nullopt;

    state.setPropertyExcludingListener (
        listenerToExclude, currentPresetId, file.getFileNameWithoutExtension(), nullptr);
    state.setPropertyExcludingListener (listenerToExclude, presetModifiedId, false, nullptr);

    juce::MemoryBlock block;
    processor.getStateInformation (block);

    if (replaceFileWithBytes (file, block))
        return true;

    const auto restore = [&] (const juce::Identifier& id, const std::optional<juce::var>& previous)
    {
        if (previous.has_value())
            state.setPropertyExcludingListener (listenerToExclude, id, *previous, nullptr);
        else
            state.removeProperty (id, nullptr);
    };

    restore (currentPresetId, previousName);
    restore (presetModifiedId, previousModified);
    return false;
}

//==============================================================================
void ProcessorPresetManager::refreshPresetList()
{
    presetFiles.clear();
    presetFolders = {{}, {}, 0, 0};
    listFolder (presetDirectory, presetFolders);
}

void ProcessorPresetManager::listFolder (const juce::File& folder, PresetFolder& listing)
{
    juce::Array<juce::File> presets;

    for (const auto& entry : juce::RangedDirectoryIterator (
             folder, false, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::yes))
    {
        const auto file = entry.getFile();

        if (file.hasFileExtension (presetExtension))
        {
            // Sorted by path ignoring case; a path equal to a listed one goes after it.
            const auto path = file.getFullPathName();
            int position = 0;

            while (position < presets.size() &&
                   presets.getReference (position).getFullPathName().compareIgnoreCase (path) <= 0)
                ++position;

            presets.insert (position, file);
        }
        else if (entry.isDirectory())
        {
            PresetFolder subFolder{file.getFileNameWithoutExtension(), {}, 0, 0};
            listFolder (file, subFolder);
            listing.subFolders.push_back (std::move (subFolder));
        }
    }

    listing.firstPreset = presetFiles.size();
    listing.numPresets = presets.size();
    presetFiles.addArray (presets);
}

bool ProcessorPresetManager::loadPreset (int index)
{
    if (index < 0)
        return false;

    auto file = index < presetFiles.size() ? presetFiles.getReference (index) : juce::File();

    if (file.getFullPathName().isEmpty() || !file.exists())
    {
        auto chosen =
            fileChooser->chooseOpenFile ("Choose preset...", presetDirectory, "*" + presetExtension);

        if (!chosen.has_value() || chosen->getFullPathName().isEmpty())
            return false;

        file = *chosen;
    }

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return false;

    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data);

    processor.setStateInformation (data.getData(), (int) data.getSize());
    return true;
}

bool ProcessorPresetManager::deletePreset (int index)
{
    if (!juce::isPositiveAndBelow (index, presetFiles.size()))
        return false;

    const auto file = presetFiles.getReference (index);

    if (!file.existsAsFile())
        return false;

    file.deleteFile();
    return true;
}

int ProcessorPresetManager::previousIndex (int index) const noexcept
{
    return index < 1 ? presetFiles.size() - 1 : index - 1;
}

int ProcessorPresetManager::nextIndex (int index) const noexcept
{
    const auto count = presetFiles.size();
    return count == 0 ? -1 : (index + 1) % count;
}

//==============================================================================
bool ProcessorPresetManager::replaceFileWithBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    // A folder of that name is never replaced (the rename would fail anyway, after retries).
    if (file.isDirectory())
        return false;

    // The temporary file is hidden and does not carry the preset extension, so that one left
    // behind by a crash never shows up in the preset menu.
    const juce::TemporaryFile temporary (file,
                                         file.getParentDirectory().getNonexistentChildFile (
                                             "." + file.getFileName() + "-saving", ".tmp", false));

    {
        juce::FileOutputStream stream (temporary.getFile(), 16384);

        if (!stream.openedOk())
            return false;

        if (!bytes.isEmpty() && !stream.write (bytes.getData(), bytes.getSize()))
            return false;

        stream.flush();

        if (stream.getStatus().failed())
            return false;
    }

    // A short write (a full disk, a file size limit) leaves the status alone, so the size decides.
    if (temporary.getFile().getSize() != (juce::int64) bytes.getSize())
        return false;

    return temporary.overwriteTargetFileWithTemporary();
}

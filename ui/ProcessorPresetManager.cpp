#include "ProcessorPresetManager.h"

#include "processor/PluginProcessor.h"

std::optional<juce::File> NativePresetFileChooser::chooseSaveFile (const juce::String& title,
                                                                   const juce::File& initialFile,
                                                                   const juce::String& filePattern)
{
    juce::FileChooser chooser (title, initialFile, filePattern, true);

    if (chooser.showDialog (juce::FileBrowserComponent::saveMode |
                                juce::FileBrowserComponent::canSelectFiles |
                                juce::FileBrowserComponent::warnAboutOverwriting,
                            nullptr))
        return chooser.getResult();

    return std::nullopt;
}

std::optional<juce::File> NativePresetFileChooser::chooseOpenFile (const juce::String& title,
                                                                   const juce::File& initialFolder,
                                                                   const juce::String& filePattern)
{
    juce::FileChooser chooser (title, initialFolder, filePattern, true);

    if (chooser.showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                            nullptr))
        return chooser.getResult();

    return std::nullopt;
}

//==============================================================================
ProcessorPresetManager::ProcessorPresetManager (GuipluginAudioProcessor& owner,
                                                juce::AudioProcessorValueTreeState& parameterState,
                                                const juce::File& folder)
    : processor (owner)
    , valueTreeState (parameterState)
    , presetDirectory (folder)
{
    if (presetDirectory.getFullPathName().isEmpty() || !presetDirectory.exists())
        presetDirectory.createDirectory();

    valueTreeState.state.setProperty (currentPresetId, "Default", nullptr);
    valueTreeState.state.setProperty (presetModifiedId, false, nullptr);

    const auto defaultFile = presetDirectory.getChildFile ("Default" + presetExtension);

    if (!defaultFile.existsAsFile())
        savePresetInternal (nullptr, defaultFile);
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

#pragma once

#include "FactoryPresets.h"
#include "PresetFileChooser.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

class GuipluginAudioProcessor;

/** Owns the preset folder: lists, loads, saves and deletes the preset files.

    A preset file holds exactly the bytes of GuipluginAudioProcessor::getStateInformation, so it
    records its own name under "Current_Selected_Preset" and false under
    "Preset_Has_Been_Modified". The manager keeps these two properties of the state tree in step
    with what was saved, and holds the list of preset files in the order in which the preset box
    shows them; presets are chosen by their index in that list.

    Everything here runs on the message thread. Failures are silent: a folder or file that cannot
    be written leaves things as they were and nothing is shown.
*/
class ProcessorPresetManager
{
public:
    /** Creates the preset folder when it is missing, names the current state "Default" (not
        modified) and writes "Default.rcp" from the current state when no such file exists. An
        existing "Default.rcp" is never rewritten here.
    */
    ProcessorPresetManager (GuipluginAudioProcessor& processor,
                            juce::AudioProcessorValueTreeState& valueTreeState,
                            const juce::File& presetDirectory);

    /** Installs the embedded factory presets as the sub-folder "Factory" of the preset folder
        when nothing of that name exists there (see FactoryPresets::install). The processor calls
        it once, after construction.
    */
    FactoryPresets::Outcome installFactoryPresets();

    /** What the last installFactoryPresets came to; alreadyPresent before any. */
    FactoryPresets::Outcome getFactoryPresetsOutcome() const noexcept { return factoryPresetsOutcome; }

    /** Saves the current state as a preset file.

        An empty file (empty path) asks the user with the save dialog; a dismissed dialog changes
        nothing. Otherwise the current preset name becomes the file's name and the modified flag
        false, told to every listener of the state tree except listenerToExclude (which may be
        null), and the state bytes are written to a temporary file beside the target, which then
        replaces the target. If the bytes cannot be written completely, the target, whatever it
        was, stays as it was and the two properties get their earlier values back.

        @returns true when the file was written.
    */
    bool savePresetInternal (juce::ValueTree::Listener* listenerToExclude, juce::File file);

    /** A folder of the preset list: its sub-folders, each with its own listing, and the run of
        presetFiles that are its own presets.
    */
    struct PresetFolder
    {
        /** The folder's file name without extension; empty for the preset folder itself. */
        juce::String name;
        std::vector<PresetFolder> subFolders;
        int firstPreset, numPresets;
    };

    /** Lists the preset folder again into presetFiles and getPresetFolders(): every folder's
        sub-folders first (in the order the file system lists them, each listed completely before
        the next), then its own presets sorted by path ignoring case. A file with the preset
        extension counts as a preset whatever it holds, a folder so named included.
    */
    void refreshPresetList();

    /** The listing refreshPresetList made, rooted at the preset folder. */
    const PresetFolder& getPresetFolders() const noexcept { return presetFolders; }

    /** Loads the preset at index in presetFiles into the processor.

        When the index is past the list or its file is gone, the user is asked for a preset with
        the open dialog; a dismissed dialog changes nothing. A file that cannot be opened changes
        nothing either. Nothing happens for a negative index.

        @returns true when the file's bytes were handed to the processor (which ignores bytes
                 holding no state).
    */
    bool loadPreset (int index);

    /** Deletes the preset file at index in presetFiles, when there is such an entry and it is a
        regular file. The list is not refreshed.

        @returns false when there was no such file; true when its deletion was attempted (a file
                 the system refuses to delete stays, silently).
    */
    bool deletePreset (int index);

    /** The index in presetFiles before index, wrapping round: from a negative index (nothing
        chosen) or the first entry, the last; -1 for an empty list.
    */
    int previousIndex (int index) const noexcept;

    /** The index in presetFiles after index, wrapping round: from a negative index (nothing
        chosen), the first; -1 for an empty list.
    */
    int nextIndex (int index) const noexcept;

    /** Replaces the dialogs used for saving and for loading a missing preset. Never null. */
    void setFileChooser (std::unique_ptr<PresetFileChooser> newChooser);
    PresetFileChooser& getFileChooser() noexcept { return *fileChooser; }

    /** Writes bytes to file through a temporary file in the same folder, so that the file is
        either replaced completely or not touched at all. Returns true when the file now holds
        exactly these bytes.
    */
    static bool replaceFileWithBytes (const juce::File& file, const juce::MemoryBlock& bytes);

    GuipluginAudioProcessor& processor;
    juce::AudioProcessorValueTreeState& valueTreeState;
    const juce::Identifier presetModifiedId{"Preset_Has_Been_Modified"};
    const juce::Identifier currentPresetId{"Current_Selected_Preset"};

    /** The preset files in menu order: entry i is the preset box's item index i, item ID i + 1.
        Rebuilt by refreshPresetList (each refresh of the box); between refreshes it may name
        files that are gone.
    */
    juce::Array<juce::File> presetFiles;

    juce::File presetDirectory;
    juce::String presetExtension{".rcp"};

private:
    void listFolder (const juce::File& folder, PresetFolder& listing);

    PresetFolder presetFolders{{}, {}, 0, 0};
    FactoryPresets::Outcome factoryPresetsOutcome = FactoryPresets::Outcome::alreadyPresent;
    std::unique_ptr<PresetFileChooser> fileChooser;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

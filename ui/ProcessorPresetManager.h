#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <optional>

class GuipluginAudioProcessor;

/** Asks the user for a preset file. The preset manager and the preset box go through one of
    these for every dialog, so that a dialog can be answered without a screen (for example by a
    test). Both calls are modal and return only when the user has answered; a dismissed dialog
    gives no file.
*/
class PresetFileChooser
{
public:
    virtual ~PresetFileChooser() = default;

    /** Asks for a file to write a preset to, starting at initialFile. The dialog itself asks
        before an existing file is chosen.
    */
    virtual std::optional<juce::File> chooseSaveFile (const juce::String& title,
                                                      const juce::File& initialFile,
                                                      const juce::String& filePattern) = 0;

    /** Asks for an existing preset file, starting in initialFolder. */
    virtual std::optional<juce::File> chooseOpenFile (const juce::String& title,
                                                      const juce::File& initialFolder,
                                                      const juce::String& filePattern) = 0;
};

/** The operating system's own open and save panels, shown modally (juce::FileChooser::showDialog). */
class NativePresetFileChooser : public PresetFileChooser
{
public:
    std::optional<juce::File> chooseSaveFile (const juce::String& title,
                                              const juce::File& initialFile,
                                              const juce::String& filePattern) override;

    std::optional<juce::File> chooseOpenFile (const juce::String& title,
                                              const juce::File& initialFolder,
                                              const juce::String& filePattern) override;
};

//==============================================================================
/** Owns the preset folder and saves the processor's state as preset files.

    A preset file holds exactly the bytes of GuipluginAudioProcessor::getStateInformation, so it
    records its own name under "Current_Selected_Preset" and false under
    "Preset_Has_Been_Modified". The manager keeps these two properties of the state tree in step
    with what was saved, and holds the list of preset files in the order in which the preset box
    shows them (the box fills it).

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
        Rebuilt by each refresh of the box; between refreshes it may name files that are gone.
    */
    juce::Array<juce::File> presetFiles;

    juce::File presetDirectory;
    juce::String presetExtension{".rcp"};

private:
    std::unique_ptr<PresetFileChooser> fileChooser = std::make_unique<NativePresetFileChooser>();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProcessorPresetManager)
};

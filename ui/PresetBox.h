#pragma once

#include "ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The drop-down list of presets: its menu mirrors the preset folder, one sub-menu per
    sub-folder (listed first) and one item per preset file (sorted by name, ignoring case).

    Choosing an item loads that preset into the processor. The box shows the current preset's
    name, followed by "*" from the next refresh on once the state has changed since the preset
    was saved or loaded; it is the box that notices such changes and raises the modified flag.
    Everything here runs on the message thread.
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    /** Rebuilds the menu and the manager's presetFiles from disk and shows the current preset.
        When the box showed anything before, the change this posts later loads whatever is
        selected by then.
    */
    void refreshMenu();

    /** Adds one folder to a menu: its sub-folders first as sub-menus (filled at once, so their
        presets take the next item IDs), then its own presets sorted by path ignoring case.
    */
    void populateMenu (juce::PopupMenu& menu, const juce::File& folder);

    /** Points the two values at the properties of the state tree the processor holds now. */
    void updateValueRefs();

    /** Raises the modified flag when anything but the two bookkeeping properties changes,
        except while the box is loading a preset.
    */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    ProcessorPresetManager& presetManager;

    /** The state properties "Preset_Has_Been_Modified" and "Current_Selected_Preset". */
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

private:
    void loadSelectedPreset();

    bool isLoadingPreset = false;
    int nextItemId = 1;
    juce::File presetDirectory;
    juce::String presetExtension;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};

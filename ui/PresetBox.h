#pragma once

#include "processor/state/ProcessorPresetManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** The drop-down list of presets: its menu shows the preset manager's list, one sub-menu per
    sub-folder (listed first) and one item per preset file (sorted by name, ignoring case).

    Choosing an item has the manager load that preset; the save, delete, previous and next
    actions go to the manager too. The box shows the current preset's name, followed by "*" from
    the next refresh on once the state has changed since the preset was saved or loaded; it is the
    box that notices such changes and raises the modified flag. Everything here runs on the
    message thread.
*/
class PresetBox : public juce::ComboBox, public juce::ValueTree::Listener
{
public:
    explicit PresetBox (ProcessorPresetManager& manager);
    ~PresetBox() override;

    /** Has the manager list the preset folder again, rebuilds the menu from that list and shows
        the current preset. When the box showed anything before, the change this posts later
        loads whatever is selected by then.
    */
    void refreshMenu();

    /** Saves the current state through the save dialog, then refreshes. */
    void saveNewPreset();

    /** Deletes the selected preset's file. When there was one, the state names no preset and is
        not modified any more, the menu is refreshed and nothing is selected (which loads nothing).
    */
    void deleteSelectedPreset();

    /** Selects the preset before or after the selected one, wrapping round, and loads it once the
        posted change arrives. With nothing selected, previous goes to the last and next to the
        first; with an empty list nothing is selected.
    */
    void selectPreviousPreset();
    void selectNextPreset();

    /** Points the two values at the properties of the state tree the processor holds now. */
    void updateValueRefs();

    /** Raises the modified flag when anything but the two bookkeeping properties changes,
        except while the box is loading a preset.
    */
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    /** Shows the menu of presets with no item ticked: the box's own text names the current
        preset (with "*" once it has changed).
    */
    void showPopup() override;

    ProcessorPresetManager& presetManager;

    /** The state properties "Preset_Has_Been_Modified" and "Current_Selected_Preset". */
    juce::Value presetModifiedValue;
    juce::Value currentPresetValue;

private:
    /** Adds one listed folder to a menu: its sub-folders as sub-menus, then its own presets, each
        with item ID one more than its index in the manager's list.
    */
    void addToMenu (juce::PopupMenu& menu, const ProcessorPresetManager::PresetFolder& folder);

    void loadSelectedPreset();

    bool isLoadingPreset = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBox)
};

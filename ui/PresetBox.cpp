#include "PresetBox.h"

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , presetManager (manager)
{
    setTextWhenNothingSelected ("No Preset Selected");
    setTextWhenNoChoicesAvailable ("No Presets In Directory");

    onChange = [this] { loadSelectedPreset(); };

    updateValueRefs();
    presetManager.valueTreeState.state.addListener (this);
    refreshMenu();
}

PresetBox::~PresetBox()
{
    presetManager.valueTreeState.state.removeListener (this);
}

//==============================================================================
void PresetBox::refreshMenu()
{
    clear (juce::sendNotificationAsync);
    presetManager.refreshPresetList();
    addToMenu (*getRootMenu(), presetManager.getPresetFolders());

    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
    {
        const auto index = getSelectedItemIndex();
        const auto name = index >= 0 ? getItemText (index) : juce::String();
        setText (name + "*", juce::dontSendNotification);
    }
}

void PresetBox::addToMenu (juce::PopupMenu& menu, const ProcessorPresetManager::PresetFolder& folder)
{
    for (const auto& subFolder : folder.subFolders)
    {
        juce::PopupMenu subMenu;
        addToMenu (subMenu, subFolder);
        menu.addSubMenu (subFolder.name, subMenu, true);
    }

    for (int i = folder.firstPreset; i < folder.firstPreset + folder.numPresets; ++i)
        menu.addItem (
            i + 1, presetManager.presetFiles.getReference (i).getFileNameWithoutExtension(), true, false);
}

void PresetBox::showPopup()
{
    // juce::ComboBox marks its menu as open on its own paths only (a click, the return key), which
    // then call this. A direct call, e.g. a screen reader's press, takes the return key's path.
    if (!isPopupActive())
    {
        juce::ComboBox::keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
        return;
    }

    // juce::ComboBox keeps its text in its one child, a label, which the look-and-feel places
    // the menu against.
    juce::Label* textLabel = nullptr;

    for (auto* child : getChildren())
        if (textLabel == nullptr)
            textLabel = dynamic_cast<juce::Label*> (child);

    if (textLabel == nullptr)
    {
        jassertfalse;
        return;
    }

    // The base class would tick the selected item in its copy of the menu; this copy keeps the
    // items as they were added, none ticked.
    auto menu = *getRootMenu();

    if (menu.getNumItems() == 0)
        menu.addItem (1, getTextWhenNoChoicesAvailable(), false, false);

    auto& boxLookAndFeel = getLookAndFeel();
    menu.setLookAndFeel (&boxLookAndFeel);
    menu.showMenuAsync (boxLookAndFeel.getOptionsForComboBoxPopupMenu (*this, *textLabel),
                        [box = SafePointer<PresetBox> (this)] (int result)
                        {
                            if (box == nullptr)
                                return;

                            box->hidePopup();

                            if (result != 0)
                                box->setSelectedId (result);
                        });
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.valueTreeState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

//==============================================================================
void PresetBox::saveNewPreset()
{
    presetManager.savePresetInternal (this, juce::File());
    refreshMenu();
}

void PresetBox::deleteSelectedPreset()
{
    if (!presetManager.deletePreset (getSelectedItemIndex()))
        return;

    // Through the two values: they refer to the tree the box last loaded into.
    presetModifiedValue = false;
    currentPresetValue = juce::String();
    refreshMenu();
    setSelectedId (0, juce::sendNotificationSync);
}

void PresetBox::selectPreviousPreset()
{
    // Item index -1 selects nothing (ID 0).
    setSelectedItemIndex (presetManager.previousIndex (getSelectedItemIndex()), juce::sendNotificationAsync);
}

void PresetBox::selectNextPreset()
{
    setSelectedItemIndex (presetManager.nextIndex (getSelectedItemIndex()), juce::sendNotificationAsync);
}

void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    if (presetManager.loadPreset (getSelectedItemIndex()))
        updateValueRefs();
}

void PresetBox::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    if (isLoadingPreset)
        return;

    if (property == presetManager.currentPresetId || property == presetManager.presetModifiedId)
        return;

    auto state = presetManager.valueTreeState.state;

    if (!(bool) state.getProperty (presetManager.presetModifiedId))
        state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true).setValue (true);
}

#include "PresetBox.h"

#include "processor/PluginProcessor.h"

PresetBox::PresetBox (ProcessorPresetManager& manager)
    : juce::ComboBox (juce::String())
    , presetManager (manager)
    , presetDirectory (manager.presetDirectory)
    , presetExtension (manager.presetExtension)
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
    presetManager.presetFiles.clear();
    clear (juce::sendNotificationAsync);
    populateMenu (*getRootMenu(), presetDirectory);
    nextItemId = 1;

    setText (currentPresetValue.toString(), juce::dontSendNotification);

    if ((bool) presetModifiedValue.getValue())
    {
        const auto index = getSelectedItemIndex();
        const auto name = index >= 0 ? getItemText (index) : juce::String();
        setText (name + "*", juce::dontSendNotification);
    }
}

void PresetBox::populateMenu (juce::PopupMenu& menu, const juce::File& folder)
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
            juce::PopupMenu subMenu;
            populateMenu (subMenu, file);
            menu.addSubMenu (file.getFileNameWithoutExtension(), subMenu, true);
        }
    }

    for (const auto& file : presets)
    {
        menu.addItem (nextItemId++, file.getFileNameWithoutExtension(), true, false);
        presetManager.presetFiles.add (file);
    }
}

void PresetBox::updateValueRefs()
{
    auto& state = presetManager.valueTreeState.state;
    currentPresetValue.referTo (state.getPropertyAsValue (presetManager.currentPresetId, nullptr, true));
    presetModifiedValue.referTo (state.getPropertyAsValue (presetManager.presetModifiedId, nullptr, true));
}

//==============================================================================
void PresetBox::loadSelectedPreset()
{
    const juce::ScopedValueSetter<bool> loading (isLoadingPreset, true);

    const auto index = getSelectedItemIndex();

    if (index < 0)
        return;

    auto file = index < presetManager.presetFiles.size() ? presetManager.presetFiles.getReference (index)
                                                         : juce::File();

    if (file.getFullPathName().isEmpty() || !file.exists())
    {
        auto chosen = presetManager.getFileChooser().chooseOpenFile (
            "Choose preset...", presetDirectory, "*" + presetExtension);
        if (!chosen.has_value() || chosen->getFullPathName().isEmpty())
            return;

        file = *chosen;
    }

    juce::FileInputStream stream (file);

    if (!stream.openedOk())
        return;

    juce::MemoryBlock data;
    stream.readIntoMemoryBlock (data);

    presetManager.processor.setStateInformation (data.getData(), (int) data.getSize());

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

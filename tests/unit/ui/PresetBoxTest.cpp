#include "ui/PresetBox.h"
#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

using namespace testing_helpers;
using namespace preset_testing;

namespace
{
/** A processor with a manager on a temporary preset folder, whose dialogs a test answers. */
struct PresetBoxFixture : ::testing::Test
{
    TemporaryFolder temporary;
    const juce::File& folder = temporary.folder;
    GuipluginAudioProcessor processor;
    ProcessorPresetManager manager{processor, *processor.apvts, folder};
    ScriptedChooser& chooser = installScriptedChooser (manager);

    int itemIdOf (const PresetBox& box, const juce::File& file) const
    {
        const auto index = manager.presetFiles.indexOf (file);
        return index < 0 ? 0 : box.getItemId (index);
    }

    /** Saves the current parameter values (as the tree holds them) as a preset. */
    juce::File savePreset (const juce::String& name,
                           std::initializer_list<std::pair<const char*, float>> values)
    {
        for (const auto& [id, value] : values)
            setParameter (processor, id, value);

        flushParametersToTree (processor);
        const auto file = folder.getChildFile (name + ".rcp");
        EXPECT_TRUE (manager.savePresetInternal (nullptr, file));
        return file;
    }
};

/** Records the modified flag at every property change of the state tree. */
struct FlagRecorder : juce::ValueTree::Listener
{
    explicit FlagRecorder (juce::ValueTree& s)
        : state (s)
    {
    }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override
    {
        flags.push_back ((bool) state["Preset_Has_Been_Modified"]);
    }

    juce::ValueTree& state;
    std::vector<bool> flags;
};

struct MenuEntry
{
    juce::String text;
    int id;
    bool isSubMenu;
};

std::vector<MenuEntry> entriesOf (const juce::PopupMenu& menu)
{
    std::vector<MenuEntry> entries;

    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
    {
        const auto& item = it.getItem();
        entries.push_back ({item.text, item.itemID, item.subMenu != nullptr});
    }

    return entries;
}

const juce::PopupMenu* subMenuNamed (const juce::PopupMenu& menu, const juce::String& name)
{
    for (juce::PopupMenu::MenuItemIterator it (menu, false); it.next();)
        if (it.getItem().text == name && it.getItem().subMenu != nullptr)
            return it.getItem().subMenu.get();

    return nullptr;
}
/** The items of the menus on screen, read through their accessibility handlers as a screen
    reader would: text and whether the item is shown ticked.
*/
std::vector<std::pair<juce::String, bool>> menuItemsOnScreen()
{
    std::vector<std::pair<juce::String, bool>> items;

    std::function<void (juce::Component&)> visit = [&] (juce::Component& component)
    {
        // A disabled item is hidden from screen readers (role "ignored") but keeps its text and state.
        if (auto* handler = component.getAccessibilityHandler())
            if (handler->getRole() == juce::AccessibilityRole::menuItem ||
                (handler->getRole() == juce::AccessibilityRole::ignored && handler->getTitle().isNotEmpty()))
                items.emplace_back (handler->getTitle(), handler->getCurrentState().isChecked());

        for (auto* child : component.getChildren())
            visit (*child);
    };

    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        visit (*desktop.getComponent (i));

    return items;
}

/** Opens a box's menu the way a click or the return key does (or as a screen reader does, with a
    direct call) and reads what it shows.
*/
std::vector<std::pair<juce::String, bool>> openMenuOf (juce::ComboBox& box, bool directly = false)
{
    box.setBounds (100, 100, 300, 30);
    box.addToDesktop (0);
    box.setVisible (true);
    box.grabKeyboardFocus(); // a menu closes at once when no component of the program has focus
    if (directly)
        box.showPopup();
    else
        EXPECT_TRUE (box.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)));

    pumpMessages (10);
    EXPECT_TRUE (box.isPopupActive());
    pumpMessages (200);
    const auto items = menuItemsOnScreen();
    juce::PopupMenu::dismissAllActiveMenus();
    pumpMessages (100);
    EXPECT_FALSE (box.isPopupActive());
    return items;
}
} // namespace

TEST_F (PresetBoxFixture, MenuShowsSubFoldersFirstThenPresetsSortedIgnoringCase)
{
    const auto put = [this] (const juce::String& path)
    {
        const auto file = folder.getChildFile (path);
        file.getParentDirectory().createDirectory();
        file.replaceWithText ("preset " + path);
        return file;
    };

    const auto banana = put ("Banana.rcp");
    const auto apple = put ("apple.rcp");
    const auto cherry = put ("Cherry.RCP");
    put ("notes.txt");
    put ("Other.fxp");
    const auto zed = put ("Sub/Zed.rcp");
    const auto alpha = put ("Sub/Alpha.rcp");
    const auto inner = put ("Sub/Deeper/Inner.rcp");
    const auto otherApple = put ("Sub2/apple.rcp");
    const auto defaultFile = folder.getChildFile ("Default.rcp");

    PresetBox box (manager);
    const auto& root = *box.getRootMenu();

    // The two sub-folders come first, in the order the folder is listed, then the root's presets.
    const auto rootEntries = entriesOf (root);
    ASSERT_EQ (rootEntries.size(), 6u);
    EXPECT_TRUE (rootEntries[0].isSubMenu && rootEntries[1].isSubMenu);
    EXPECT_TRUE ((rootEntries[0].text == "Sub" && rootEntries[1].text == "Sub2") ||
                 (rootEntries[0].text == "Sub2" && rootEntries[1].text == "Sub"));

    juce::StringArray rootPresets;
    for (size_t i = 2; i < rootEntries.size(); ++i)
    {
        EXPECT_FALSE (rootEntries[i].isSubMenu);
        rootPresets.add (rootEntries[i].text);
    }
    EXPECT_EQ (rootPresets, juce::StringArray ({"apple", "Banana", "Cherry", "Default"}));

    const auto* sub = subMenuNamed (root, "Sub");
    ASSERT_NE (sub, nullptr);
    const auto subEntries = entriesOf (*sub);
    ASSERT_EQ (subEntries.size(), 3u);
    EXPECT_TRUE (subEntries[0].isSubMenu);
    EXPECT_EQ (subEntries[0].text, "Deeper");
    EXPECT_EQ (subEntries[1].text, "Alpha");
    EXPECT_EQ (subEntries[2].text, "Zed");

    // presetFiles, item IDs and the combo box's item indexes walk the menu in the same order.
    juce::Array<juce::File> expected;
    for (size_t i = 0; i < 2; ++i)
        if (rootEntries[i].text == "Sub")
            expected.addArray ({inner, alpha, zed});
        else
            expected.add (otherApple);
    expected.addArray ({apple, banana, cherry, defaultFile});

    EXPECT_EQ (manager.presetFiles, expected);
    ASSERT_EQ (box.getNumItems(), expected.size());

    for (int i = 0; i < box.getNumItems(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (box.getItemId (i), i + 1);
        EXPECT_EQ (box.getItemText (i), expected[i].getFileNameWithoutExtension());
    }

    // Two presets named apple: a refresh selects the first in menu order, the sub-folder's.
    box.currentPresetValue = "apple";
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "apple");
    ASSERT_GE (box.getSelectedItemIndex(), 0);
    EXPECT_EQ (manager.presetFiles[box.getSelectedItemIndex()], otherApple);

    // A second refresh rebuilds rather than appends.
    box.refreshMenu();
    EXPECT_EQ (manager.presetFiles, expected);
    EXPECT_EQ (box.getItemId (box.getNumItems() - 1), expected.size());
}

TEST_F (PresetBoxFixture, FreshBoxShowsDefaultAndAnEmptyFolderShowsTheNameAsText)
{
    {
        PresetBox box (manager);
        EXPECT_EQ (box.getText(), "Default");
        ASSERT_GE (box.getSelectedItemIndex(), 0);
        EXPECT_EQ (manager.presetFiles[box.getSelectedItemIndex()], folder.getChildFile ("Default.rcp"));
        EXPECT_EQ (box.getTextWhenNothingSelected(), "No Preset Selected");
        EXPECT_EQ (box.getTextWhenNoChoicesAvailable(), "No Presets In Directory");
        EXPECT_TRUE (box.getName().isEmpty());
    }

    ASSERT_TRUE (folder.getChildFile ("Default.rcp").deleteFile());
    PresetBox box (manager);
    EXPECT_EQ (box.getNumItems(), 0);
    EXPECT_TRUE (manager.presetFiles.isEmpty());
    EXPECT_EQ (box.getText(), "Default");
    EXPECT_EQ (box.getSelectedId(), 0);
}

TEST_F (PresetBoxFixture, OpenMenuTicksNoItemWhileTheBoxNamesTheCurrentPreset)
{
    savePreset ("Warm", {}); // saving makes it the current preset
    PresetBox box (manager);
    ASSERT_EQ (box.getText(), "Warm");
    ASSERT_NE (box.getSelectedId(), 0);

    // A plain combo box holding the same menu ticks its selected item: what the probe looks for.
    juce::ComboBox plain;
    *plain.getRootMenu() = *box.getRootMenu();
    plain.setSelectedId (box.getSelectedId(), juce::dontSendNotification);
    const auto plainItems = openMenuOf (plain);
    ASSERT_EQ (plainItems.size(), 2u);
    EXPECT_EQ (std::count_if (plainItems.begin(), plainItems.end(), [] (auto& item) { return item.second; }),
               1);

    const auto items = openMenuOf (box);
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].first, "Default");
    EXPECT_EQ (items[1].first, "Warm");

    for (const auto& [text, ticked] : items)
        EXPECT_FALSE (ticked) << text;

    EXPECT_EQ (box.getText(), "Warm");
    EXPECT_EQ (box.getItemText (box.getSelectedItemIndex()), "Warm");
    EXPECT_EQ (openMenuOf (box, true), items);

    // An empty folder shows the one disabled item that says so, unticked too.
    ASSERT_TRUE (folder.deleteRecursively() && folder.createDirectory());
    box.refreshMenu();
    const auto emptyItems = openMenuOf (box);
    ASSERT_EQ (emptyItems.size(), 1u);
    EXPECT_EQ (emptyItems[0].first, "No Presets In Directory");
    EXPECT_FALSE (emptyItems[0].second);
}

TEST_F (PresetBoxFixture, ChoosingAPresetLoadsItAndLaterChangesMarkItModified)
{
    PresetBox box (manager);

    // A change raises the flag at once; the asterisk waits for the next refresh.
    setParameter (processor, "spatialKnob", 0.4f);
    flushParametersToTree (processor);
    EXPECT_TRUE (isModified (processor));
    EXPECT_EQ (box.getText(), "Default");
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "Default*");
    EXPECT_EQ (box.getSelectedItemIndex(), -1);
    pumpMessages (50); // the change posted by the refresh finds nothing selected and loads nothing
    EXPECT_FLOAT_EQ (parameterValue (processor, "spatialKnob"), 0.4f);

    const auto warm = savePreset ("Warm", {{"driveKnob", 2.5f}, {"tapeKnob", 3.0f}});
    const auto saved = bytesOf (warm);
    setParameter (processor, "driveKnob", 1.0f);
    setParameter (processor, "tapeKnob", 1.0f);
    setParameter (processor, "spatialKnob", -0.6f);
    flushParametersToTree (processor);
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "Warm*");

    box.setSelectedId (itemIdOf (box, warm), juce::sendNotificationSync);

    EXPECT_TRUE (chooser.requests.empty());
    EXPECT_FLOAT_EQ (parameterValue (processor, "driveKnob"), 2.5f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "tapeKnob"), 3.0f);
    EXPECT_FLOAT_EQ (parameterValue (processor, "spatialKnob"), 0.4f);
    EXPECT_EQ (currentName (processor), "Warm");
    EXPECT_FALSE (isModified (processor));
    EXPECT_EQ (box.getText(), "Warm");

    // The parameter state's timer copies the loaded values into the tree later; that is no change.
    pumpMessages (300);
    EXPECT_FALSE (isModified (processor));
    EXPECT_EQ (stateOf (processor), saved);

    // The values follow the replaced tree: the box reads and writes the live properties.
    EXPECT_EQ (box.currentPresetValue.toString(), "Warm");
    box.currentPresetValue = "Renamed";
    EXPECT_EQ (currentName (processor), "Renamed");
    box.currentPresetValue = "Warm";

    setParameter (processor, "outPKnob", 3.0f);
    pumpMessages (300);
    EXPECT_TRUE (isModified (processor));
    EXPECT_EQ (box.getText(), "Warm");
    box.refreshMenu();
    EXPECT_EQ (box.getText(), "Warm*");
}

TEST_F (PresetBoxFixture, SaveWhileAPresetIsShownLoadsTheSavedFileOnceMore)
{
    PresetBox box (manager);
    const auto bright = savePreset ("Bright", {{"enhanceKnob", 0.3f}});
    box.refreshMenu();
    ASSERT_EQ (box.getText(), "Bright");

    // Changes made after the save but before the posted change arrives are replaced by the file.
    setParameter (processor, "enhanceKnob", 0.1f);
    pumpMessages (100);
    EXPECT_FLOAT_EQ (parameterValue (processor, "enhanceKnob"), 0.3f);
    EXPECT_EQ (stateOf (processor), bytesOf (bright));
    EXPECT_TRUE (chooser.requests.empty());
}

TEST_F (PresetBoxFixture, ChangesMadeByTheLoadItselfDoNotMarkItModified)
{
    auto tree = processor.apvts->copyState();
    tree.getChildWithProperty ("id", "driveKnob").setProperty ("value", 2.505, nullptr);
    tree.setProperty ("Current_Selected_Preset", "Odd", nullptr);
    juce::MemoryOutputStream stream;
    tree.writeToStream (stream);
    const auto odd = folder.getChildFile ("Odd.rcp");
    ASSERT_TRUE (odd.replaceWithData (stream.getData(), stream.getDataSize()));

    // The stored value snaps to the parameter's step while it is applied, and the parameter state
    // writes the snapped value back into the tree during the load.
    PresetBox box (manager);
    FlagRecorder recorder (processor.apvts->state);
    processor.apvts->state.addListener (&recorder);
    box.setSelectedId (itemIdOf (box, odd), juce::sendNotificationSync);
    processor.apvts->state.removeListener (&recorder);
    pumpMessages (300);

    ASSERT_FALSE (recorder.flags.empty());
    EXPECT_EQ (std::count (recorder.flags.begin(), recorder.flags.end(), true), 0);

    EXPECT_NEAR (parameterValue (processor, "driveKnob"), 2.505f, 0.0051f);
    EXPECT_EQ (currentName (processor), "Odd");
    EXPECT_FALSE (isModified (processor));
}

TEST_F (PresetBoxFixture, FileThatIsNotAStateIsIgnored)
{
    const std::pair<const char*, juce::MemoryBlock> cases[] = {
        {"empty file", juce::MemoryBlock()},
        {"no type name", juce::MemoryBlock ("\0\x05garbage", 9)},
    };

    setParameter (processor, "hpKnob", 80.0f);
    flushParametersToTree (processor);

    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        const auto broken = folder.getChildFile ("Broken.rcp");
        ASSERT_TRUE (broken.replaceWithData (content.getData(), content.getSize()));
        PresetBox box (manager);
        const auto before = stateOf (processor);

        box.setSelectedId (itemIdOf (box, broken), juce::sendNotificationSync);
        pumpMessages (50);

        EXPECT_TRUE (chooser.requests.empty());
        EXPECT_EQ (stateOf (processor), before);
        EXPECT_FLOAT_EQ (parameterValue (processor, "hpKnob"), 80.0f);
    }
}

TEST_F (PresetBoxFixture, MissingPresetFileAsksForAnotherAndDismissingChangesNothing)
{
    const auto gone = savePreset ("Gone", {{"lpKnob", 9000.0f}});
    TemporaryFolder elsewhere;
    setParameter (processor, "lpKnob", 12000.0f);
    flushParametersToTree (processor);
    const auto outside = elsewhere.folder.getChildFile ("Outside.rcp");
    ASSERT_TRUE (manager.savePresetInternal (nullptr, outside));
    setParameter (processor, "lpKnob", 15000.0f);
    flushParametersToTree (processor);

    PresetBox box (manager);
    const auto goneId = itemIdOf (box, gone);
    ASSERT_NE (goneId, 0);
    ASSERT_TRUE (gone.deleteFile());
    const auto before = stateOf (processor);

    box.setSelectedId (goneId, juce::sendNotificationSync);

    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].kind, "open");
    EXPECT_EQ (chooser.requests[0].title, "Choose preset...");
    EXPECT_EQ (chooser.requests[0].start, folder);
    EXPECT_EQ (chooser.requests[0].pattern, "*.rcp");
    EXPECT_EQ (stateOf (processor), before);

    chooser.answer = outside;
    box.setSelectedId (itemIdOf (box, folder.getChildFile ("Default.rcp")), juce::dontSendNotification);
    box.setSelectedId (goneId, juce::sendNotificationSync);

    EXPECT_EQ (chooser.requests.size(), 2u);
    EXPECT_FLOAT_EQ (parameterValue (processor, "lpKnob"), 12000.0f);
    EXPECT_EQ (currentName (processor), "Outside");
    EXPECT_FALSE (isModified (processor));
}

TEST_F (PresetBoxFixture, OnlyALivingBoxRaisesTheFlag)
{
    {
        PresetBox box (manager);
    }

    setParameter (processor, "drymixKnob", 50.0f);
    pumpMessages (300);
    EXPECT_FALSE (isModified (processor));
}

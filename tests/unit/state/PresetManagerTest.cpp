/*
 * Runs the preset manager against real folders and checks the files left behind, the two preset
 * properties in the processor's state tree and, where a chooser is scripted, what it was asked.
 * The first test works in the documents folder under a temporary HOME; the others point their own
 * ProcessorPresetManager at a TemporaryFolder and share the processor's apvts with it. Where a
 * result could be confused with the starting state, a test first marks the tree with another name
 * and flag. Changed parameters are flushed to the tree before state and file are compared.
 */
#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

using namespace testing_helpers;
using namespace preset_testing;

namespace
{
// Gives the tree a name and flag that the next call is expected to replace or to keep, so that a
// reset, a save and no change at all look different afterwards.
void markState (GuipluginAudioProcessor& processor, const juce::String& name, bool modified)
{
    processor.apvts->state.setProperty ("Current_Selected_Preset", name, nullptr);
    processor.apvts->state.setProperty ("Preset_Has_Been_Modified", modified, nullptr);
}

// Keeps the names in the order heard, repeats included. JUCE reports a property only when its
// value really changes, so a test must start from values that differ from the expected ones.
struct PropertyRecorder : juce::ValueTree::Listener
{
    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property) override
    {
        heard.add (property.toString());
    }

    juce::StringArray heard;
};
} // namespace

TEST (PresetManager, FirstInstanceWritesTheDefaultPresetAndLaterOnesLeaveItAlone)
{
    // HOME is read first because this test deletes a folder tree below it. The three assertions
    // that follow end the test before the deletion if the documents folder is not inside a
    // temporary home.
    const juce::File home (juce::SystemStats::getEnvironmentVariable ("HOME", {}));
    const auto folder = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                            .getChildFile ("Kestrovane/Presets/Varlomo");
    ASSERT_TRUE (home.isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)))
        << "HOME must be the test run's temporary folder, never the user's";
    ASSERT_TRUE (folder.isAChildOf (home));
    // The deletion climbs two levels from this path, so the path must end in exactly these three
    // names: from Varlomo up to Presets, then to Kestrovane.
    ASSERT_TRUE (folder.getFullPathName().endsWith ("/Kestrovane/Presets/Varlomo"));
    // Without the old tree the next processor is the first instance and has to create the folder,
    // the default preset and the factory presets itself.
    folder.getParentDirectory().getParentDirectory().deleteRecursively();

    const auto defaultFile = folder.getChildFile ("Default.rcp");
    {
        GuipluginAudioProcessor processor;
        ASSERT_NE (processor.presetManager, nullptr);
        EXPECT_EQ (processor.presetManager->presetDirectory, folder);
        EXPECT_EQ (processor.presetManager->presetExtension, ".rcp");
        // Construction has written files by now, yet the list is still empty: writing the default
        // preset does not fill it.
        EXPECT_TRUE (processor.presetManager->presetFiles.isEmpty());

        ASSERT_TRUE (defaultFile.existsAsFile());
        // Default.rcp, and the factory presets in their sub-folder.
        const auto factory = FactoryPresets::embedded();
        EXPECT_EQ (processor.presetManager->getFactoryPresetsOutcome(), FactoryPresets::Outcome::installed);
        // The 2 counts Default.rcp and the Factory folder itself; each factory preset adds one
        // more entry.
        EXPECT_EQ (snapshotOf (folder).size(), 2 + (int) factory.size())
            << snapshotOf (folder).joinIntoString ("\n");
        for (const auto& preset : factory)
            EXPECT_EQ (bytesOf (folder.getChildFile ("Factory").getChildFile (preset.name + ".rcp")),
                       preset.bytes)
                << preset.name;
        EXPECT_EQ (bytesOf (defaultFile), stateOf (processor));
        EXPECT_EQ (currentName (processor), "Default");
        EXPECT_FALSE (isModified (processor));

        // Decodes the file instead of trusting the live tree, so that the name and the flag are
        // known to be stored with the preset.
        const auto stored = treeOf (bytesOf (defaultFile));
        EXPECT_EQ (stored["Current_Selected_Preset"].toString(), "Default");
        // A missing property would also convert to false, so its presence is checked before its
        // value.
        ASSERT_TRUE (stored.hasProperty ("Preset_Has_Been_Modified"));
        EXPECT_FALSE ((bool) stored["Preset_Has_Been_Modified"]);

        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ASSERT_NE (ranged, nullptr);
            const auto child = stored.getChildWithProperty ("id", ranged->paramID);
            ASSERT_TRUE (child.isValid()) << ranged->paramID;
            // The tree stores real values while getDefaultValue gives a normalised 0 to 1, hence
            // the conversion before the comparison.
            EXPECT_FLOAT_EQ ((float) child["value"], ranged->convertFrom0to1 (ranged->getDefaultValue()))
                << ranged->paramID;
        }
    }

    // Plain text that no save would produce, so a rewrite by the second instance cannot go
    // unnoticed.
    const juce::String edited ("values the user saved over the default");
    ASSERT_TRUE (defaultFile.replaceWithText (edited));

    GuipluginAudioProcessor later;
    EXPECT_EQ (defaultFile.loadFileAsString(), edited);
    EXPECT_EQ (later.presetManager->getFactoryPresetsOutcome(), FactoryPresets::Outcome::alreadyPresent);
    EXPECT_EQ (currentName (later), "Default");
    EXPECT_FALSE (isModified (later));
}

TEST (PresetManager, DefaultPresetThatCannotBeWrittenFailsSilently)
{
    struct Case
    {
        const char* name;
        // Builds the obstacle inside the root and returns the folder handed to the manager, which
        // may be one that cannot be created.
        std::function<juce::File (const juce::File& root)> prepare; // returns the preset folder
    };

    const Case cases[] = {
        {"a folder named Default.rcp",
         [] (const juce::File& root)
         {
             root.getChildFile ("Default.rcp").createDirectory();
             root.getChildFile ("Default.rcp").getChildFile ("keep.txt").replaceWithText ("keep");
             return root;
         }},
        {"the preset folder lies under a regular file",
         [] (const juce::File& root)
         {
             root.getChildFile ("blocker").replaceWithText ("not a folder");
             return root.getChildFile ("blocker").getChildFile ("Presets");
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temporary;
        const auto folder = c.prepare (temporary.folder);
        // Taken after the obstacle is in place, so any difference later comes from the manager.
        const auto before = snapshotOf (temporary.folder);

        GuipluginAudioProcessor processor;
        // The processor's own manager has already set Default and unmodified. Marking the tree
        // again shows that the second manager resets both, even when its file cannot be written.
        markState (processor, "Other", true);
        ProcessorPresetManager manager (processor, *processor.apvts, folder);

        EXPECT_EQ (snapshotOf (temporary.folder), before);
        EXPECT_EQ (currentName (processor), "Default");
        EXPECT_FALSE (isModified (processor));
    }
}

TEST (PresetManager, ReadOnlyPresetFolderFailsSilently)
{
    TemporaryFolder temporary;
    const auto folder = temporary.folder.getChildFile ("Presets");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.setReadOnly (true));

    const auto probe = folder.getChildFile ("probe");

    // File permissions do not bind root. If the probe can be created, the folder is not really
    // read-only for this user and the test would prove nothing.
    if (probe.create().wasOk())
    {
        probe.deleteFile();
        // Write permission is restored on this early way out as well as at the end, so the
        // clean-up meets an ordinary folder.
        folder.setReadOnly (false);
        GTEST_SKIP() << "this user may write into read-only folders (root); the unwritable cases of "
                        "DefaultPresetThatCannotBeWrittenFailsSilently fail for every user";
    }

    GuipluginAudioProcessor processor;
    ProcessorPresetManager manager (processor, *processor.apvts, folder);

    EXPECT_TRUE (snapshotOf (folder).isEmpty());
    EXPECT_EQ (currentName (processor), "Default");
    EXPECT_FALSE (isModified (processor));
    folder.setReadOnly (false);
}

TEST (PresetManager, SaveWritesExactlyTheStateUnderTheFilesOwnName)
{
    TemporaryFolder temporary;
    GuipluginAudioProcessor processor;
    ProcessorPresetManager manager (processor, *processor.apvts, temporary.folder);
    auto& chooser = installScriptedChooser (manager);

    setParameter (processor, "driveKnob", 2.5f);
    setParameter (processor, "tapeKnob", 3.0f);
    flushParametersToTree (processor);

    // A longer file of the same name is replaced completely, not overwritten in place or appended to.
    const auto target = temporary.folder.getChildFile ("Warm Tape.rcp");
    // 11 characters 2000 times make 22000 bytes; leftovers of them would spoil the exact
    // comparison with the state below.
    ASSERT_TRUE (target.replaceWithText (juce::String::repeatedString ("old preset ", 2000)));
    // Both properties must differ from what the save sets, or the recorders would hear nothing.
    markState (processor, "Default", true);

    // The first recorder is handed to the save as the listener to leave out; the second shows what
    // everybody else hears.
    PropertyRecorder excluded, other;
    processor.apvts->state.addListener (&excluded);
    processor.apvts->state.addListener (&other);

    EXPECT_TRUE (manager.savePresetInternal (&excluded, target));

    // The recorders are destroyed before the processor, so they are taken off its tree first.
    processor.apvts->state.removeListener (&excluded);
    processor.apvts->state.removeListener (&other);

    EXPECT_TRUE (chooser.requests.empty());
    // The file equals the state after the save, so the new name and the cleared flag were in the
    // tree when its bytes were made.
    EXPECT_EQ (bytesOf (target), stateOf (processor));
    EXPECT_EQ (currentName (processor), "Warm Tape");
    EXPECT_FALSE (isModified (processor));

    const auto stored = treeOf (bytesOf (target));
    EXPECT_EQ (stored["Current_Selected_Preset"].toString(), "Warm Tape");
    EXPECT_FALSE ((bool) stored["Preset_Has_Been_Modified"]);
    EXPECT_FLOAT_EQ ((float) stored.getChildWithProperty ("id", "driveKnob")["value"], 2.5f);
    EXPECT_FLOAT_EQ ((float) stored.getChildWithProperty ("id", "tapeKnob")["value"], 3.0f);

    EXPECT_TRUE (excluded.heard.isEmpty());
    // One message for each property, the name before the flag.
    EXPECT_EQ (other.heard, juce::StringArray ({"Current_Selected_Preset", "Preset_Has_Been_Modified"}));

    // Nothing but the two presets remains: no temporary file is left beside them.
    const juce::StringArray names (
        [&]
        {
            juce::StringArray list;
            for (const auto& file :
                 temporary.folder.findChildFiles (juce::File::findFilesAndDirectories, false))
                list.add (file.getFileName());
            // The order of a directory search is not fixed. Passing false makes the sort
            // case-sensitive.
            list.sort (false);
            return list;
        }());
    EXPECT_EQ (names, juce::StringArray ({"Default.rcp", "Warm Tape.rcp"}));
}

TEST (PresetManager, FailedSaveKeepsTheOldFileAndTheProperties)
{
    struct Case
    {
        const char* name;
        std::function<juce::File (const juce::File& root)> prepare; // returns the target
        // Chooses the branch that runs the save under a file size limit.
        bool diskFull;
    };

    const Case cases[] = {
        {"a folder is named like the preset",
         [] (const juce::File& root)
         {
             root.getChildFile ("Keep.rcp").createDirectory();
             root.getChildFile ("Keep.rcp").getChildFile ("inside.txt").replaceWithText ("inside");
             return root.getChildFile ("Keep.rcp");
         },
         false},
        {"the preset's folder is a regular file",
         [] (const juce::File& root)
         {
             root.getChildFile ("blocker").replaceWithText ("not a folder");
             return root.getChildFile ("blocker").getChildFile ("Keep.rcp");
         },
         false},
        {"the disk takes only a few bytes of the new file",
         [] (const juce::File& root)
         {
             root.getChildFile ("Keep.rcp").replaceWithText ("the user's old preset");
             return root.getChildFile ("Keep.rcp");
         },
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temporary;
        GuipluginAudioProcessor processor;
        ProcessorPresetManager manager (processor, *processor.apvts, temporary.folder);
        // The manager exists before the obstacle is built, so its Default.rcp is already part of
        // the snapshot taken below.
        const auto target = c.prepare (temporary.folder);
        markState (processor, "Before", true);
        setParameter (processor, "driveKnob", 0.5f);
        flushParametersToTree (processor);
        const auto before = snapshotOf (temporary.folder);

        bool saved = true;

        if (c.diskFull)
        {
            // The limit lasts only for this block, which is why the save is called inside it and
            // not after the branches.
            const ScopedFileSizeLimit limit (8);
            const auto probe = temporary.folder.getChildFile ("probe");
            probe.replaceWithText ("more than eight bytes");
            ASSERT_LE (probe.getSize(), 8) << "the file size limit must hold for the case to mean anything";
            // The probe must go before the folder is compared with its snapshot.
            probe.deleteFile();

            saved = manager.savePresetInternal (nullptr, target);
        }
        else
        {
            saved = manager.savePresetInternal (nullptr, target);
        }

        EXPECT_FALSE (saved);
        // Covers both risks of a failed save: a damaged old file and a partly written new one.
        EXPECT_EQ (snapshotOf (temporary.folder), before);
        EXPECT_EQ (currentName (processor), "Before");
        EXPECT_TRUE (isModified (processor));
    }
}

TEST (PresetManager, SaveWithoutAFileAsksWhereAndDismissingChangesNothing)
{
    TemporaryFolder temporary;
    GuipluginAudioProcessor processor;
    ProcessorPresetManager manager (processor, *processor.apvts, temporary.folder);
    auto& chooser = installScriptedChooser (manager);
    markState (processor, "Before", true);
    const auto before = snapshotOf (temporary.folder);

    // An empty File means that the place is not known yet. No answer is scripted, so the chooser
    // acts as dismissed.
    EXPECT_FALSE (manager.savePresetInternal (nullptr, {}));

    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].kind, "save");
    EXPECT_EQ (chooser.requests[0].title, "Choose output file location...");
    EXPECT_EQ (chooser.requests[0].start, temporary.folder.getChildFile ("New Preset.rcp"));
    EXPECT_EQ (chooser.requests[0].pattern, "*.rcp");
    EXPECT_EQ (snapshotOf (temporary.folder), before);
    EXPECT_EQ (currentName (processor), "Before");
    EXPECT_TRUE (isModified (processor));

    // Confirmed: the chosen file is written, and the next proposal avoids the name now taken.
    chooser.answer = temporary.folder.getChildFile ("New Preset.rcp");
    EXPECT_TRUE (manager.savePresetInternal (nullptr, {}));
    EXPECT_EQ (bytesOf (temporary.folder.getChildFile ("New Preset.rcp")), stateOf (processor));
    EXPECT_EQ (currentName (processor), "New Preset");
    EXPECT_FALSE (isModified (processor));

    // Back to dismissing: the third request is only made to read its proposal.
    chooser.answer.reset();
    manager.savePresetInternal (nullptr, {});
    ASSERT_EQ (chooser.requests.size(), 3u);
    const auto proposal = chooser.requests[2].start;
    EXPECT_EQ (proposal.getParentDirectory(), temporary.folder);
    EXPECT_FALSE (proposal.exists());
    EXPECT_TRUE (proposal.hasFileExtension (".rcp"));
    // Checks the start and the "(2)" at the end, and leaves open what stands between them.
    EXPECT_TRUE (proposal.getFileNameWithoutExtension().startsWith ("New Preset"));
    EXPECT_TRUE (proposal.getFileNameWithoutExtension().endsWith ("(2)")) << proposal.getFileName();
}

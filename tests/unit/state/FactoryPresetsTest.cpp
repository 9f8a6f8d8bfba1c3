/*
 * Runs the factory preset installer against throwaway folders and checks both its return value and
 * the files it leaves behind, then checks the embedded presets themselves. The installation tests
 * compare text snapshots of the whole folder tree before and after, so a lost, altered or leftover
 * file shows up as a differing line. The last two tests load each embedded preset into a processor
 * to measure its level, and compare its stored values with the Markdown table in the source tree.
 * Fixtures have to be prepared before a size limit or read-only flag takes effect, and write
 * permission is given back at the end.
 */
#include "processor/state/FactoryPresets.h"
#include "models/Catalogue.h"
#include "tests/support/AudioTestSignals.h"
#include "tests/support/PresetTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <set>
#include <sys/resource.h>

using namespace testing_helpers;
using namespace preset_testing;

namespace
{
/** Two small presets; the second is larger than the file size limit of the full-disk case. */
std::vector<FactoryPresets::Preset> smallFactorySet()
{
    // 6000 bytes exceed the 4096-byte limit of the full-disk case while the 5 bytes of "One" fit,
    // so that installation fails after a preset could already be written. The order of the two
    // entries matters for this.
    juce::MemoryBlock large (6000);
    large.fillWith (7);
    return {{"One", juce::MemoryBlock ("first", 5)}, {"Two Words", large}};
}

// Builds the lines that a successful installation adds to a snapshot, in the format snapshotOf
// uses: a folder ends in a slash, a file is followed by its bytes in hex. The first small preset
// gives "Factory/One.rcp = 66 69 72 73 74", so contents are compared as well as names.
juce::StringArray installedLines (const std::vector<FactoryPresets::Preset>& presets)
{
    juce::StringArray lines{"Factory/"};

    for (const auto& preset : presets)
        lines.add ("Factory/" + preset.name + ".rcp = " +
                   juce::String::toHexString (preset.bytes.getData(), (int) preset.bytes.getSize()));

    return lines;
}

// A failed ASSERT returns only from this helper; the calling lambda goes on, but the test is still
// marked as failed. The existence check also proves that the installation done in the preparation
// really wrote the file.
void removeFile (const juce::File& file)
{
    ASSERT_TRUE (file.existsAsFile()) << file.getFullPathName();
    ASSERT_TRUE (file.deleteFile());
}

/** Installs presets into folder and checks the outcome and that the tree under root changed by
    exactly the installed sub-folder (or not at all).
*/
void expectInstallation (const juce::File& root,
                         const juce::File& folder,
                         const std::vector<FactoryPresets::Preset>& presets,
                         FactoryPresets::Outcome expected)
{
    // The snapshot is taken from root, not from folder, so that files created beside or above the
    // preset folder are noticed too.
    const auto before = snapshotOf (root);
    const auto outcome = FactoryPresets::install (folder, presets);
    EXPECT_EQ (outcome, expected) << FactoryPresets::describe (outcome, folder);

    // For any outcome other than installed this copy stays unchanged, which means a refused or
    // failed installation may not leave even a partial or temporary folder.
    auto expectedAfter = before;

    if (expected == FactoryPresets::Outcome::installed)
    {
        // The relative path is "." when folder is root itself, and then the lines need no prefix.
        // With folder "Presets" below root, "Factory/" becomes "Presets/Factory/".
        const auto prefix = folder.getRelativePathFrom (root);
        for (const auto& line : installedLines (presets))
            expectedAfter.add (prefix == "." ? line : prefix + "/" + line);
        // The new lines were appended at the end, so the list is sorted again, case-sensitively,
        // to match the order of the snapshot it is compared with.
        expectedAfter.sort (false);
    }

    EXPECT_EQ (snapshotOf (root), expectedAfter);
}
} // namespace

TEST (FactoryPresets, InstallOnlyIntoAMissingSubFolderAndNeverLoseAFile)
{
    using Outcome = FactoryPresets::Outcome;
    const auto presets = smallFactorySet();

    struct Case
    {
        const char* name;
        // Runs before the size limit is applied, so it can set up files freely. The returned
        // folder may differ from root and need not exist.
        std::function<juce::File (const juce::File& root)> prepare; // returns the preset folder
        Outcome expected;
        // Cases that leave this out run without a limit; only the last one sets it.
        rlim_t fileSizeLimit = RLIM_INFINITY;
    };

    const Case cases[] = {
        {"an empty preset folder", [] (const juce::File& root) { return root; }, Outcome::installed},
        {"a user preset of a factory name beside the sub-folder",
         [] (const juce::File& root)
         {
             root.getChildFile ("One.rcp").replaceWithText ("the user's own");
             return root;
         },
         Outcome::installed},
        {"the user's own Factory folder holding a file of a factory name",
         [] (const juce::File& root)
         {
             // create() also makes the missing Factory folder, which the text is then written
             // into. The expected outcome shows that an existing folder blocks installation
             // whoever made it, so the user's One.rcp keeps its contents.
             root.getChildFile ("Factory/One.rcp").create();
             root.getChildFile ("Factory/One.rcp").replaceWithText ("the user's own");
             return root;
         },
         Outcome::alreadyPresent},
        {"a preset the user deleted from the installed sub-folder",
         [&] (const juce::File& root)
         {
             // Installs for real first and then deletes one preset. The second installation has to
             // leave the gap alone: a preset the user removed does not come back while the
             // sub-folder exists.
             FactoryPresets::install (root, presets);
             removeFile (root.getChildFile ("Factory/Two Words.rcp"));
             return root;
         },
         Outcome::alreadyPresent},
        {"the whole sub-folder deleted after a preset was",
         [&] (const juce::File& root)
         {
             FactoryPresets::install (root, presets);
             // Once the folder itself is gone, the earlier deletion no longer counts and the
             // complete set is installed again, "One" included.
             removeFile (root.getChildFile ("Factory/One.rcp"));
             root.getChildFile ("Factory").deleteRecursively();
             return root;
         },
         Outcome::installed},
        {"a regular file named Factory",
         [] (const juce::File& root)
         {
             // Anything named Factory counts as present, even a plain file, so it is neither
             // replaced nor reported as a write error.
             root.getChildFile ("Factory").replaceWithText ("not a folder");
             return root;
         },
         Outcome::alreadyPresent},
        {"a preset folder that does not exist",
         [] (const juce::File& root) { return root.getChildFile ("missing"); },
         Outcome::notWritable},
        {"a preset folder under a regular file",
         [] (const juce::File& root)
         {
             root.getChildFile ("blocker").replaceWithText ("not a folder");
             return root.getChildFile ("blocker/Presets");
         },
         Outcome::notWritable},
        {"a disk that fills up after the first preset",
         [] (const juce::File& root)
         {
             // A file that was there before, so the snapshot shows that cleaning up after the
             // failed write removes only what the installation had added.
             root.getChildFile ("Default.rcp").replaceWithText ("default");
             return root;
         },
         Outcome::notWritable,
         4096},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TemporaryFolder temporary;
        const auto folder = c.prepare (temporary.folder);
        // Declared after the temporary folder and after prepare has run, so the limit covers just
        // the installation and its checks, and ends before the temporary folder is destroyed.
        const ScopedFileSizeLimit limit (c.fileSizeLimit);
        expectInstallation (temporary.folder, folder, presets, c.expected);
    }
}

TEST (FactoryPresets, FoldersLeftByAnInterruptedInstallationGoOnceTheyAreOld)
{
    TemporaryFolder temporary;
    const auto presets = smallFactorySet();
    // Makes a folder of the given age with one file in it. The time is set last because creating
    // the file updates the folder's own modification time. EXPECT is used since ASSERT cannot
    // return from a lambda that yields a value.
    const auto makeFolder = [&] (const char* name, juce::RelativeTime age)
    {
        const auto folder = temporary.folder.getChildFile (name);
        EXPECT_TRUE (folder.getChildFile ("One.rcp").create().wasOk());
        EXPECT_TRUE (folder.setLastModificationTime (juce::Time::getCurrentTime() - age));
        return folder;
    };

    // The three folders separate the two conditions for removal: the first has the installer's
    // name pattern and is old, the second has the pattern but is only 5 seconds old and may belong
    // to a running instance, the third is old but has another name. Only the first may go.
    const auto abandoned = makeFolder (".Factory-installing-0123abcd", juce::RelativeTime::hours (1.0));
    const auto underWay = makeFolder (".Factory-installing-4567ef01", juce::RelativeTime::seconds (5.0));
    const auto usersOwn = makeFolder (".Hidden Presets", juce::RelativeTime::hours (1.0));

    // Also when the sub-folder is there already: the crash may have come after another instance
    // installed it.
    for (const auto expected : {FactoryPresets::Outcome::installed, FactoryPresets::Outcome::alreadyPresent})
    {
        EXPECT_EQ (FactoryPresets::install (temporary.folder, presets), expected);
        EXPECT_FALSE (abandoned.exists());
        EXPECT_TRUE (underWay.getChildFile ("One.rcp").existsAsFile());
        EXPECT_TRUE (usersOwn.getChildFile ("One.rcp").existsAsFile());
        EXPECT_TRUE (temporary.folder.getChildFile ("Factory/Two Words.rcp").existsAsFile());
        // Puts the abandoned folder back for the second pass, which finds Factory installed and
        // must still clean up.
        makeFolder (".Factory-installing-0123abcd", juce::RelativeTime::hours (1.0));
    }
}

TEST (FactoryPresets, ReadOnlyPresetFolderIsReportedAndLeftAsItWas)
{
    TemporaryFolder temporary;
    const auto folder = temporary.folder.getChildFile ("Presets");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Mine.rcp").replaceWithText ("the user's own"));
    ASSERT_TRUE (folder.setReadOnly (true));

    // Permissions do not stop a privileged user, so an actual write attempt decides whether the
    // test can mean anything here.
    const auto probe = folder.getChildFile ("probe");

    if (probe.create().wasOk())
    {
        probe.deleteFile();
        folder.setReadOnly (false);
        GTEST_SKIP() << "this user may write into read-only folders (root); the full-disk case of "
                        "InstallOnlyIntoAMissingSubFolderAndNeverLoseAFile fails for every user";
    }

    expectInstallation (temporary.folder, folder, smallFactorySet(), FactoryPresets::Outcome::notWritable);
    // Makes the folder writable again so that it can be removed. expectInstallation uses only
    // EXPECT checks, so this line is reached even when they fail.
    folder.setReadOnly (false);
}

TEST (FactoryPresets, EveryFactoryPresetLoadsAndKeepsPinkNoiseAtItsLevel)
{
    using namespace audio_test_signals;
    const auto embedded = FactoryPresets::embedded();
    ASSERT_GE (embedded.size(), 16u);
    ASSERT_LE (embedded.size(), 24u);

    // Installed by a manager and loaded through the preset list, as the preset box does.
    TemporaryFolder temporary;
    GuipluginAudioProcessor processor;
    ProcessorPresetManager manager (processor, *processor.apvts, temporary.folder);
    ASSERT_EQ (manager.installFactoryPresets(), FactoryPresets::Outcome::installed);
    manager.refreshPresetList();

    const auto& folders = manager.getPresetFolders().subFolders;
    ASSERT_EQ (folders.size(), 1u);
    ASSERT_EQ (folders[0].name, "Factory");
    ASSERT_EQ (folders[0].numPresets, (int) embedded.size());

    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;
    constexpr float inputRms = 0.12589254f; // -18 dBFS
    const auto settle = (int) rate;         // the gains' ramps and the filters settle first
    // Five seconds of noise, made once so that every preset gets the same input. With the first
    // second left out, 4 s or 192000 samples per channel remain to be measured.
    const auto noise = pinkNoise (2, 5 * (int) rate, inputRms, rate);
    std::set<juce::String> distinctSettings;

    for (int i = 0; i < folders[0].numPresets; ++i)
    {
        // The sub-folder's presets are a contiguous run in presetFiles, starting at firstPreset.
        const auto index = folders[0].firstPreset + i;
        const auto name = manager.presetFiles[index].getFileNameWithoutExtension();
        SCOPED_TRACE (name.toStdString());

        ASSERT_TRUE (manager.loadPreset (index));
        EXPECT_EQ (currentName (processor), name);
        EXPECT_FALSE (isModified (processor));

        // Joins every parameter's ID and value into one string, so two presets with equal settings
        // give equal strings and the set ends up smaller than the number of presets. Each
        // parameter has to be a RangedAudioParameter.
        juce::String settings;
        for (auto* parameter : processor.getParameters())
            settings << dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID << "="
                     << parameterValue (processor,
                                        dynamic_cast<juce::RangedAudioParameter*> (parameter)->paramID)
                     << " ";
        distinctSettings.insert (settings);

        processor.setPlayConfigDetails (2, 2, rate, blockSize);
        processor.prepareToPlay (rate, blockSize);
        juce::MidiBuffer midi;
        const auto output =
            processInBlocks (noise, blockSize, [&] (auto& block) { processor.processBlock (block, midi); });
        processor.releaseResources();

        ASSERT_TRUE (allFinite (output));
        const auto length = output.getNumSamples() - settle;
        // Averages the power of both channels, so moving level from one side to the other does not
        // count as a change: 1.5 and 0.5 times the input power average to 1, which is 0 dB.
        const auto power = [&] (const juce::AudioBuffer<float>& signal)
        {
            return (std::pow (rms (signal, 0, settle, length), 2.0) +
                    std::pow (rms (signal, 1, settle, length), 2.0)) /
                   2.0;
        };
        // A power ratio, hence the factor 10. The 1 dB limit allows ratios from about 0.79 to
        // 1.26.
        const auto changeDb = 10.0 * std::log10 (power (output) / power (noise));
        EXPECT_LT (std::abs (changeDb), 1.0) << "level change " << changeDb << " dB";
    }

    EXPECT_EQ (distinctSettings.size(), embedded.size()) << "two factory presets hold the same settings";
}

TEST (FactoryPresets, EmbeddedSetHoldsExactlyTheTablesSettings)
{
    // The table the generator reads: | Name | key=value ... | purpose |. A setting not named is
    // at its default; Output is the generator's measurement and is only checked for its range.
    const auto table = juce::File (VARLOMO_SOURCE_DIR).getChildFile ("tools/presets/factory-presets.md");
    ASSERT_TRUE (table.existsAsFile());

    // Table words and the parameter IDs they set. The output knob is left out on purpose of the
    // check below, so a row that names it fails as an unknown setting.
    const std::map<juce::String, juce::String> keys{{"input", "intrimKnob"},
                                                    {"bias", "driveKnob"},
                                                    {"headroom", "ceilingKnob"},
                                                    {"enhancer", "enhanceKnob"},
                                                    {"drymix", "drymixKnob"},
                                                    {"spatial", "spatialKnob"},
                                                    {"lowpass", "lpKnob"},
                                                    {"highpass", "hpKnob"}};
    // Choice parameters count from 1, so the third name gives 3. An unknown name gives -1, which
    // is no position in the list.
    const auto indexOf = [] (const auto& names, const juce::String& name)
    {
        const auto found =
            std::find_if (names.begin(), names.end(), [&] (const char* n) { return name == n; });
        return found == names.end() ? -1.0f : (float) (found - names.begin() + 1);
    };

    std::map<juce::String, juce::MemoryBlock> embedded;
    for (const auto& preset : FactoryPresets::embedded())
        embedded[preset.name] = preset.bytes;

    GuipluginAudioProcessor processor;
    std::set<juce::String> rows;

    for (const auto& line : juce::StringArray::fromLines (table.loadFileAsString()))
    {
        // The outer bars are removed first, or they would add empty cells: "| A | input=2 | warm
        // |" becomes the three cells "A", "input=2" and "warm".
        auto cells = juce::StringArray::fromTokens (
            line.trim().trimCharactersAtStart ("|").trimCharactersAtEnd ("|"), "|", {});
        cells.trim();

        // Skips prose, the heading and the dashed separator. A row with an extra bar in its text
        // is skipped as well, and then the row count at the end no longer matches.
        if (cells.size() != 3 || cells[0] == "Name" || cells[0].containsOnly ("-"))
            continue;

        SCOPED_TRACE (cells[0].toStdString());
        rows.insert (cells[0]);
        ASSERT_EQ (embedded.count (cells[0]), 1u) << "no embedded preset of this name";

        std::map<juce::String, float> expected;
        for (auto* parameter : processor.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            // getDefaultValue() is normalised to 0..1, while presets and table hold real units, so
            // it is converted before the comparison.
            expected[ranged->paramID] = ranged->convertFrom0to1 (ranged->getDefaultValue());
        }

        // Settings are split at spaces, so a value cannot contain one; the second word would be
        // taken for an unknown key and fail the test.
        for (const auto& item : juce::StringArray::fromTokens (cells[1], " ", {}))
        {
            const auto key = item.upToFirstOccurrenceOf ("=", false, false);
            const auto value = item.fromFirstOccurrenceOf ("=", false, false);

            if (key == "tape")
                expected["tapeKnob"] = indexOf (Catalogue::tapeNames, value);
            else if (key == "tone")
                expected["toneKnob"] = indexOf (Catalogue::toneNames, value);
            else if (key == "ultra")
                expected["ultraButton"] = value == "on" ? 1.0f : 0.0f;
            else if (keys.count (key) == 1)
                expected[keys.at (key)] = value.getFloatValue();
            else
                FAIL() << "unknown setting " << key;
        }

        const auto tree = treeOf (embedded[cells[0]]);
        EXPECT_EQ (tree["Current_Selected_Preset"].toString(), cells[0]);

        // Goes through all parameters of the processor, not just those in the row, so a preset
        // that lacks one or holds an unlisted non-default value fails.
        for (const auto& [id, value] : expected)
        {
            const auto child = tree.getChildWithProperty ("id", id);
            ASSERT_TRUE (child.isValid()) << id;

            if (id == "outPKnob")
            {
                EXPECT_GE ((float) child["value"], -10.0f);
                EXPECT_LE ((float) child["value"], 10.0f);
            }
            else
            {
                EXPECT_NEAR ((float) child["value"], value, 1.0e-4f) << id;
            }
        }
    }

    // Each row was already matched to an embedded preset, so equal counts mean that the two sets
    // of names are the same. A repeated row counts once.
    EXPECT_EQ (rows.size(), embedded.size()) << "embedded presets that the table does not list";
}

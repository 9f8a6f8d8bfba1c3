/*
 * Opens the plug-in's editor on a real processor and checks its controls, attachments, preset
 * buttons, layout, sizing, stored window size and, with an X display, what the desktop shows. The
 * fixture sends presets and window settings to temporary folders; its tests act through clicks,
 * parameters, files or sizes, run the message loop where the effect is posted, and read back
 * components, parameters, files or rendered pixels. Closing an editor writes its settings file and
 * opening one reads it, so the order of file edits, open() and close() decides which size a window
 * gets. The settings folder and the write check are static state of the editor class, so a test
 * that changes them has to put them back. Expected pictures are drawn from the artwork and
 * compared exactly or within a small tolerance.
 */
#include "processor/ParameterIds.h"
#include "tests/support/PresetTestSupport.h"
#include "tests/support/SanitizerBuild.h"
#include "tests/support/UiTestHelpers.h"
#include "ui/Artwork.h"
#include "ui/PluginEditor.h"

#include <gtest/gtest.h>

#include <iostream>
#include <typeinfo>

#include <sys/stat.h>
#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

using namespace testing_helpers;
using namespace preset_testing;

namespace
{
/** A processor whose presets live in a temporary folder, with window settings in another, and
    an editor that a test opens and closes on it as a host would.
*/
struct EditorFixture : ::testing::Test
{
    // The settings folder is redirected before any editor exists, because an editor reads its size
    // while it opens. The processor's own preset manager is replaced by one working on the
    // temporary preset folder.
    EditorFixture()
    {
        GuipluginAudioProcessorEditor::setWindowSettingsFolder (settings.folder);
        processor.presetManager =
            std::make_unique<ProcessorPresetManager> (processor, *processor.apvts, presets.folder);
    }

    // The editor goes first: closing it writes the settings file, which must still land in the
    // temporary folder. Only then is the static redirection lifted for the tests that follow.
    ~EditorFixture() override
    {
        editor.reset();
        GuipluginAudioProcessorEditor::setWindowSettingsFolder ({});
    }

    // Gives the one open editor, owned by the fixture. A reference from an earlier call is dead
    // after the next open() or close().
    GuipluginAudioProcessorEditor& open()
    {
        // The old editor is deleted before the new one is made. With a single reset the new editor
        // would be constructed first and would read the settings file before the old one had
        // written it.
        editor.reset();
        editor.reset (dynamic_cast<GuipluginAudioProcessorEditor*> (processor.createEditor()));
        EXPECT_NE (editor, nullptr);
        return *editor;
    }

    // Deletes the editor as a host does when it closes the window, which also writes pending
    // window settings to the file.
    void close() { editor.reset(); }

    // Needs an open editor and the id of an existing slider, since getSlider gives null for a name
    // it does not know.
    juce::Slider& slider (const char* id) { return *editor->getSlider (id); }

    // Searches the direct children only, by type and component name. An unknown name records a
    // failure and hands back a spare button, so that the caller can run on without a null
    // reference.
    juce::Button& button (const juce::String& name)
    {
        for (auto* child : editor->getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (child); b != nullptr && b->getName() == name)
                return *b;

        ADD_FAILURE() << "no button " << name;
        static juce::TextButton none;
        return none;
    }

    /** A mouse click as the framework delivers it (asynchronously), then the messages it posts. */
    void click (const juce::String& name)
    {
        button (name).triggerClick();
        pumpMessages (50);
    }

    // The name has to match the application name and suffix in the editor's settings options, or
    // files written here by a test would never be read.
    juce::File settingsFile() const { return settings.folder.getChildFile ("Varlomo.settings"); }

    // Saves the processor's present state under the given name without a dialog. Parameter changes
    // have to be flushed to the tree beforehand to be part of the preset.
    juce::File writePreset (const juce::String& name)
    {
        const auto file = presets.folder.getChildFile (name + ".rcp");
        EXPECT_TRUE (processor.presetManager->savePresetInternal (nullptr, file));
        return file;
    }

    bool restartRequested() { return processor.getTapeModels().getSwitchSequence().isRestartRequested(); }

    /** A prepare drops a restart of the model switch that no block has taken yet. */
    void dropRestart()
    {
        processor.prepareToPlay (48000.0, 64);
        ASSERT_FALSE (restartRequested());
    }

    juce::String selectedText() { return editor->getPresetBox().getText(); }

    TemporaryFolder settings, presets;
    GuipluginAudioProcessor processor;
    std::unique_ptr<GuipluginAudioProcessorEditor> editor;
};

// The parameter keeps its default normalised to 0..1; the conversion turns it into the units that
// sliders and parameterValue use.
float defaultOf (GuipluginAudioProcessor& processor, const char* id)
{
    auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.apvts->getParameter (id));
    return parameter->convertFrom0to1 (parameter->getDefaultValue());
}

// The expected slider class of a row: popup is a FadeinPopupSlider, drag a CustomDragSlider, and
// plain exactly juce::Slider and no subclass of it.
enum class SliderKind
{
    popup,
    drag,
    plain
};

// What one slider must look like when the window opens. The id serves both as the parameter's id
// and as the name that getSlider takes.
struct SliderRow
{
    const char* id;
    SliderKind kind;
    juce::Slider::SliderStyle style;
    // A reference is enough here, as type_info objects live as long as the program.
    const std::type_info& lookAndFeel;
    // The same rule gives the expected film strip frame and the number of frames the strip is
    // divided into.
    FrameRules::KnobRule rule;
    const char* suffix;
};

constexpr auto vertical = juce::Slider::RotaryVerticalDrag;

// Adding a slider to the window means a row here, its name in the expected stacking order, and a
// rectangle in the table of placements.
const SliderRow sliderRows[] = {
    {"driveKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelA), CustomLookAndFeelA::rule, ""},
    {"outPKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelC), CustomLookAndFeelC::rule, " dB"},
    {"enhanceKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelA), CustomLookAndFeelA::rule, ""},
    {"ceilingKnob",
     SliderKind::popup,
     vertical,
     typeid (CustomLookAndFeelC),
     CustomLookAndFeelC::rule,
     " dB"},
    {"spatialKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelC), CustomLookAndFeelC::rule, ""},
    {"tapeKnob",
     SliderKind::drag,
     juce::Slider::RotaryHorizontalDrag,
     typeid (CustomLookAndFeelB),
     CustomLookAndFeelB::rule,
     ""},
    {"toneKnob", SliderKind::plain, vertical, typeid (CustomLookAndFeelD), CustomLookAndFeelD::rule, ""},
    {"intrimKnob",
     SliderKind::popup,
     vertical,
     typeid (CustomLookAndFeelBI),
     CustomLookAndFeelBI::rule,
     " dB"},
    {"outtrimKnob",
     SliderKind::popup,
     vertical,
     typeid (CustomLookAndFeelBI),
     CustomLookAndFeelBI::rule,
     " dB"},
    {"lpKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelREV), CustomLookAndFeelREV::rule, " Hz"},
    {"hpKnob", SliderKind::popup, vertical, typeid (CustomLookAndFeelKn), CustomLookAndFeelKn::rule, " Hz"},
};
} // namespace

//==============================================================================
TEST_F (EditorFixture, EverySliderIsAttachedWithItsClassStyleAndLookAndFeelAndShowsItsDefaultFrame)
{
    auto& window = open();

    for (const auto& row : sliderRows)
    {
        // The popup sliders have empty component names, so the trace is what tells which row a
        // failure belongs to.
        SCOPED_TRACE (row.id);
        auto& s = slider (row.id);

        switch (row.kind)
        {
            case SliderKind::popup:
                EXPECT_NE (dynamic_cast<FadeinPopupSlider*> (&s), nullptr);
                EXPECT_EQ (s.getName(), "");
                break;
            case SliderKind::drag:
                EXPECT_NE (dynamic_cast<CustomDragSlider*> (&s), nullptr);
                EXPECT_EQ (s.getName(), row.id);
                break;
            case SliderKind::plain:
                // On a reference to a polymorphic object typeid gives the dynamic type, so a
                // subclass fails here, where a dynamic_cast would let it pass.
                EXPECT_EQ (typeid (s), typeid (juce::Slider));
                EXPECT_EQ (s.getName(), row.id);
                break;
        }

        EXPECT_EQ (s.getParentComponent(), &window);
        EXPECT_TRUE (s.isVisible());
        EXPECT_EQ (s.getSliderStyle(), row.style);
        EXPECT_EQ (s.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (s.getTextValueSuffix(), row.suffix);
        auto& lookAndFeel = s.getLookAndFeel();
        // Compares the exact class, so a look-and-feel derived from the expected one does not pass
        // either.
        EXPECT_EQ (typeid (lookAndFeel), row.lookAndFeel);

        // The attachment: range and value from the parameter, double-click back to its default.
        auto* parameter = processor.apvts->getParameter (row.id);
        const auto range = processor.apvts->getParameterRange (row.id);
        EXPECT_DOUBLE_EQ (s.getMinimum(), range.start);
        EXPECT_DOUBLE_EQ (s.getMaximum(), range.end);
        EXPECT_FLOAT_EQ ((float) s.getValue(), defaultOf (processor, row.id));
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        EXPECT_FLOAT_EQ ((float) s.getDoubleClickReturnValue(), defaultOf (processor, row.id));

        // 0.75 is a normalised value. The slider may round it to its step, so it can sit up to
        // half an interval away: with a step of 1 the tolerance is 0.5, and with no step the 1e-6
        // is left for float rounding.
        parameter->setValueNotifyingHost (0.75f);
        EXPECT_NEAR (s.getValue(), range.convertFrom0to1 (0.75f), s.getInterval() / 2 + 1e-6)
            << "the slider follows the host";
        // The synchronous notification lets the attachment pass the value on before the next line
        // reads the parameter.
        s.setValue (range.start, juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (parameterValue (processor, row.id), range.start)
            << "the parameter follows the slider";
        // Back to the default, because the frame drawn below and the values read after the loop
        // are those of an untouched slider.
        parameter->setValueNotifyingHost (parameter->getDefaultValue());

        // Drawn: the frame the look-and-feel's rule gives for the default value, filling the slider.
        const auto& strip = dynamic_cast<FilmStripKnobLookAndFeel&> (s.getLookAndFeel()).getKnobStrip();
        ASSERT_TRUE (strip.isValid());
        // The expected picture is worked out in two steps, value to frame number and frame number
        // to rectangle in the strip, and is then drawn at the slider's size. An empty difference
        // text means the pictures match.
        const auto frame = FrameRules::knobFrame (s.getValue(), s.getMinimum(), s.getMaximum(), row.rule);
        const auto source =
            FrameRules::knobSource (strip.getWidth(), strip.getHeight(), frame, row.rule.frames);
        EXPECT_EQ (
            ui_testing::differences (ui_testing::render (s),
                                     ui_testing::drawnLike (strip, source, s.getWidth(), s.getHeight())),
            "");
    }

    EXPECT_EQ (window.getSlider ("drymixKnob"), nullptr) << "Dry Mix has no control in the window";
    // Defaults as the parameters hold them, on their steps.
    EXPECT_FLOAT_EQ ((float) slider ("driveKnob").getDoubleClickReturnValue(),
                     processor.apvts->getParameterRange ("driveKnob").snapToLegalValue (1.5262f));
    EXPECT_FLOAT_EQ ((float) slider ("ceilingKnob").getDoubleClickReturnValue(), 12.0f);
    EXPECT_EQ (slider ("tapeKnob").getValue(), 1.0);
    EXPECT_EQ (slider ("toneKnob").getValue(), 1.0);
}

TEST_F (EditorFixture, ButtonsLampsMeterAndPresetBoxAreInPlaceOnAFreshInstance)
{
    auto& window = open();

    // A switch is expected to be a Retrotogglebutton with the normal cursor, any other button a
    // RetroCircuitSimpleButton with the pointing hand.
    struct ButtonRow
    {
        const char* name;
        bool isSwitch;
        // A function rather than an image, so that the picture is fetched when the row is checked
        // and not when the table is built.
        juce::Image (*image)();
    };

    const ButtonRow rows[] = {
        {"Save Button", false, Artwork::iconSave},
        {"Delete Button", false, Artwork::iconDelete},
        {"Previous Preset Button", false, Artwork::iconPrevious},
        {"Next Preset Button", false, Artwork::iconNext},
        {"ultraButton", true, Artwork::lampUltra},
        {"powerButton", true, Artwork::lampPower},
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto& b = button (row.name);
        EXPECT_TRUE (b.isVisible());

        const auto& image = row.isSwitch ? dynamic_cast<Retrotogglebutton&> (b).buttonImage
                                         : dynamic_cast<RetroCircuitSimpleButton&> (b).buttonImage;
        EXPECT_TRUE (image.isValid());
        // Compares the address of the pixel data, not the pixels. An equal picture that was loaded
        // a second time would fail, as it would cost memory in each editor.
        EXPECT_EQ (image.getPixelData(), row.image().getPixelData()) << "the cached picture";

        const auto cursor =
            row.isSwitch ? juce::MouseCursor::NormalCursor : juce::MouseCursor::PointingHandCursor;
        EXPECT_EQ (b.getMouseCursor(), juce::MouseCursor (cursor));
    }

    EXPECT_TRUE (button ("powerButton").getToggleState()) << "power lit";
    EXPECT_FALSE (button ("ultraButton").getToggleState()) << "ultra dark";

    auto& box = window.getPresetBox();
    EXPECT_NE (dynamic_cast<PresetLookAndFeel*> (&box.getLookAndFeel()), nullptr);
    EXPECT_EQ (box.getText(), "Default");
    // ComboBox ids start at 1, since 0 stands for no selection, so the only preset of a fresh
    // folder has id 1.
    EXPECT_EQ (box.getSelectedId(), 1);

    // The meter shows the left record: frame 30 for 0.5, whatever the right one holds.
    processor.levelLeft.meterValue.store (0.5f);
    processor.levelRight.meterValue.store (1.0f);
    auto& meter = window.getLevelMeter();
    const auto strip = Artwork::vuMeter();
    EXPECT_EQ (
        ui_testing::differences (
            ui_testing::render (meter),
            ui_testing::drawnLike (strip,
                                   FrameRules::filmStripSource (strip.getWidth(), strip.getHeight(), 30, 60),
                                   meter.getWidth(),
                                   meter.getHeight())),
        "");
    EXPECT_NE (dynamic_cast<CustomLookAndFeelTT*> (&window.getTooltipWindow().getLookAndFeel()), nullptr);
    // Without a parent the tooltip window is no child of the editor, so it is missing from the
    // stacking order below and is not clipped to the editor's bounds.
    EXPECT_EQ (window.getTooltipWindow().getParentComponent(), nullptr);

    // Bottom to top: the sliders, the preset box, the meter, the icon buttons, the lamps, the resizer.
    juce::StringArray order;

    for (auto* child : window.getChildren())
    {
        if (auto* s = dynamic_cast<juce::Slider*> (child))
        {
            // Sliders are recognised by their address, because the popup ones have no name to add.
            for (const auto& row : sliderRows)
                if (window.getSlider (row.id) == s)
                    order.add (row.id);
        }
        else if (child == &box)
            order.add ("presetBox");
        else if (child == &window.getLevelMeter())
            order.add ("levelMeter");
        else if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            order.add ("resizer");
        else
            order.add (child->getName());
    }

    EXPECT_EQ (
        order.joinIntoString (","),
        "driveKnob,outPKnob,enhanceKnob,ceilingKnob,spatialKnob,tapeKnob,toneKnob,intrimKnob,outtrimKnob,"
        "lpKnob,hpKnob,presetBox,levelMeter,Save Button,Delete Button,Previous Preset Button,"
        "Next Preset Button,ultraButton,powerButton,resizer");
}

TEST_F (EditorFixture, OpeningWithUltraOffRestartsTheModelSwitchAndWithUltraOnDoesNot)
{
    // Clears any request left from setting up the processor, so that the one found after open()
    // comes from the opening itself.
    dropRestart();
    open();
    EXPECT_TRUE (restartRequested());
    close();

    setParameter (processor, ParameterIds::ultraButton, 1.0f);
    // Comes after the parameter change, so that nothing the change may have requested is still
    // pending when the editor opens.
    dropRestart();
    open();
    EXPECT_FALSE (restartRequested());
    EXPECT_TRUE (button ("ultraButton").getToggleState());
}

TEST_F (EditorFixture, TheUltraSwitchRestartsTheSequenceWhetherClickedOrAutomated)
{
    open();

    // Opening with ultra off has just requested a restart. Unless that is dropped, the check after
    // the click would pass even if the click did nothing.
    dropRestart();
    click ("ultraButton");
    EXPECT_TRUE (button ("ultraButton").getToggleState());
    EXPECT_EQ (parameterValue (processor, ParameterIds::ultraButton), 1.0f);
    EXPECT_TRUE (restartRequested());

    dropRestart();
    // Stands for host automation. No messages are run before the checks, so the lamp and the
    // request have to follow within the call.
    setParameter (processor, ParameterIds::ultraButton, 0.0f);
    EXPECT_FALSE (button ("ultraButton").getToggleState());
    EXPECT_TRUE (restartRequested());

    // Power toggles its lamp and parameter and nothing else.
    dropRestart();
    click ("powerButton");
    EXPECT_FALSE (button ("powerButton").getToggleState());
    EXPECT_EQ (parameterValue (processor, ParameterIds::powerButton), 0.0f);
    EXPECT_FALSE (restartRequested());
}

//==============================================================================
TEST_F (EditorFixture, NextAndPreviousWrapAroundAndStartFromNoSelection)
{
    // The state with the defaults is kept, since saving the presets needs a changed drive.
    // Restoring it leaves drive at its default in apple and Default and at 3.0 in Banana and
    // cherry, which tells the loaded presets apart.
    const auto pinned = stateOf (processor);
    writePreset ("apple");
    setParameter (processor, ParameterIds::driveKnob, 3.0f);
    // A preset is saved from the tree, so the new drive value has to reach it before Banana and
    // cherry are written.
    flushParametersToTree (processor);
    writePreset ("Banana");
    writePreset ("cherry");
    processor.setStateInformation (pinned.getData(), (int) pinned.getSize());

    // One click from a given selection. The box counts from 0 with -1 for no selection: Next from
    // Default, index 3, wraps to 0, Previous from apple wraps to 3, and from -1 Next gives the
    // first entry and Previous the last.
    struct Case
    {
        const char* start; // nullptr: nothing selected
        const char* button;
        const char* expected;
    };

    // The menu: apple, Banana, cherry, Default (sorted ignoring case).
    const Case cases[] = {
        {"Default", "Next Preset Button", "apple"},
        {"apple", "Previous Preset Button", "Default"},
        {nullptr, "Previous Preset Button", "Default"},
        {nullptr, "Next Preset Button", "apple"},
        {"apple", "Next Preset Button", "Banana"},
        {"cherry", "Previous Preset Button", "Banana"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.start == nullptr ? "(none)" : c.start) + " " + c.button);
        auto& box = open().getPresetBox();

        // The reopened box may show the preset loaded in the case before, so the selection is
        // cleared for the cases that start without one.
        box.setSelectedId (0, juce::dontSendNotification);

        // The start entry is only selected, not loaded, as no notification is sent. The loading
        // that is checked below is left to the click.
        if (c.start != nullptr)
            for (int i = 0; i < box.getNumItems(); ++i)
                if (box.getItemText (i) == c.start)
                    box.setSelectedItemIndex (i, juce::dontSendNotification);

        click (c.button);

        EXPECT_EQ (selectedText(), c.expected);
        EXPECT_EQ (currentName (processor), c.expected) << "the preset was loaded";
        // The parameter is checked besides the name, so a button that changed only the text in the
        // box would be found out.
        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::driveKnob),
                         juce::String (c.expected) == "Banana" || juce::String (c.expected) == "cherry"
                             ? 3.0f
                             : defaultOf (processor, ParameterIds::driveKnob));
        close();
    }
}

TEST_F (EditorFixture, NextAndPreviousOnAnEmptyFolderLeaveNothingSelected)
{
    // Deleted before the window opens, so that the list starts out empty. The assertion below
    // guards this, because with any entry left the clicks would load it.
    presets.folder.getChildFile ("Default.rcp").deleteFile();
    auto& box = open().getPresetBox();
    ASSERT_EQ (box.getNumItems(), 0);
    const auto before = stateOf (processor);

    for (const auto* name : {"Next Preset Button", "Previous Preset Button"})
    {
        click (name);
        // Id 0 and index -1 are the two ways a ComboBox reports that nothing is selected.
        EXPECT_EQ (box.getSelectedId(), 0) << name;
        EXPECT_EQ (box.getSelectedItemIndex(), -1) << name;
    }

    EXPECT_EQ (stateOf (processor), before);
}

TEST_F (EditorFixture, DeleteRemovesTheSelectedFileAndLeavesNothingSelectedOrLoaded)
{
    const auto apple = writePreset ("apple");
    const auto banana = writePreset ("Banana");
    auto& box = open().getPresetBox();

    // The list is apple, Banana, Default, so index 1 is Banana. The synchronous notification makes
    // the box load it at once, as a user's choice would.
    box.setSelectedItemIndex (1, juce::sendNotificationSync); // Banana, loaded
    ASSERT_EQ (currentName (processor), "Banana");
    // An unsaved edit on top of the preset: it must survive the deletion, while the modified mark
    // goes together with the preset's name.
    setParameter (processor, ParameterIds::driveKnob, 2.5f);
    flushParametersToTree (processor);
    ASSERT_TRUE (isModified (processor));

    click ("Delete Button");

    EXPECT_FALSE (banana.exists());
    EXPECT_TRUE (apple.existsAsFile());
    EXPECT_EQ (currentName (processor), "");
    EXPECT_FALSE (isModified (processor));
    EXPECT_EQ (box.getSelectedId(), 0);
    EXPECT_EQ (box.getNumItems(), 2);
    EXPECT_EQ (box.getItemText (0), "apple");
    EXPECT_EQ (box.getItemText (1), "Default");
    // 2.5 is in none of the presets, so loading a neighbour of the deleted entry would show here.
    EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::driveKnob), 2.5f) << "no preset was loaded";
}

TEST_F (EditorFixture, DeleteDoesNothingWithoutASelectedRegularFile)
{
    // Each case brings the open window into a state in which Delete has no regular file to work
    // on. The function runs after opening, when the box is already filled.
    struct Case
    {
        const char* what;
        std::function<void (EditorFixture&, PresetBox&)> prepare;
    };

    const Case cases[] = {
        {"nothing selected",
         [] (EditorFixture&, PresetBox& box) { box.setSelectedId (0, juce::dontSendNotification); }},
        {"the file has gone",
         [] (EditorFixture& f, PresetBox& box)
         {
             // The file is removed after its entry was selected, so the box offers a preset that
             // the folder no longer has.
             box.setSelectedItemIndex (0, juce::dontSendNotification);
             f.presets.folder.getChildFile ("apple.rcp").deleteFile();
         }},
        {"the entry is a folder",
         [] (EditorFixture&, PresetBox& box)
         {
             // Looked up by text, so the case does not depend on where the folder is sorted.
             for (int i = 0; i < box.getNumItems(); ++i)
                 if (box.getItemText (i) == "folder")
                     box.setSelectedItemIndex (i, juce::dontSendNotification);
         }},
        {"an index past the manager's list",
         [] (EditorFixture& f, PresetBox& box)
         {
             // With apple, Default and folder listed, index 2 is the last entry. Dropping the last
             // file from the manager's list leaves indices 0 and 1, so the selection points past
             // its end.
             box.setSelectedItemIndex (2, juce::dontSendNotification);
             f.processor.presetManager->presetFiles.removeLast();
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The files are made anew for each case, since the one before may have removed them.
        writePreset ("apple");
        presets.folder.getChildFile ("folder.rcp").createDirectory();
        // An edit that is in no saved state yet, so that a preset loaded by mistake would change
        // the processor's state.
        setParameter (processor, ParameterIds::driveKnob, 2.0f);
        flushParametersToTree (processor);

        auto& box = open().getPresetBox();
        c.prepare (*this, box);
        // Selection, files and state are recorded after prepare, so that its own changes do not
        // count as the button's.
        const auto selected = box.getSelectedId();
        const auto files = snapshotOf (presets.folder);
        const auto state = stateOf (processor);

        click ("Delete Button");

        EXPECT_EQ (snapshotOf (presets.folder), files);
        EXPECT_EQ (stateOf (processor), state);
        EXPECT_EQ (box.getSelectedId(), selected);
        close();
        // A folder is not removed by a plain deleteFile once it holds something, and it must be
        // gone before the next case creates it.
        presets.folder.getChildFile ("folder.rcp").deleteRecursively();
    }
}

TEST_F (EditorFixture, SaveWritesThroughTheDialogAndListsTheNewPreset)
{
    // The scripted chooser has to be in place before the click: it records the request and answers
    // with the file, where a real dialog would wait for a user.
    auto& chooser = installScriptedChooser (*processor.presetManager);
    chooser.answer = presets.folder.getChildFile ("Warm.rcp");
    auto& box = open().getPresetBox();

    click ("Save Button");

    ASSERT_EQ (chooser.requests.size(), 1u);
    EXPECT_EQ (chooser.requests[0].kind, "save");
    EXPECT_TRUE (presets.folder.getChildFile ("Warm.rcp").existsAsFile());
    EXPECT_EQ (currentName (processor), "Warm");
    EXPECT_EQ (box.getText(), "Warm");
    // The box holds Default and Warm without being reopened, so saving refreshes the list of the
    // open window.
    EXPECT_EQ (box.getNumItems(), 2);
}

//==============================================================================
TEST_F (EditorFixture, AtRatioOneEveryControlSitsAtItsDesignRectangle)
{
    // Written before open(), which reads the ratio once. Ratio 1.0 makes the window as large as
    // the artwork, so design coordinates and window pixels are the same.
    settingsFile().replaceWithText ("<?xml version=\"1.0\"?>\n"
                                    "<PROPERTIES><VALUE name=\"sizeRatio\" val=\"1.0\"/></PROPERTIES>\n");
    auto& window = open();
    ASSERT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, 3714, 1500));

    // A control's expected rectangle in the pixels of the full-size artwork, as x, y, width and
    // height.
    struct Placement
    {
        const char* control;
        juce::Rectangle<int> design;
    };

    const Placement placements[] = {
        {"driveKnob", {1015, 411, 463, 489}},
        {"outPKnob", {3206, 615, 188, 184}},
        {"enhanceKnob", {2571, 411, 463, 489}},
        {"ceilingKnob", {2087, 465, 377, 369}},
        {"spatialKnob", {1585, 465, 377, 369}},
        {"tapeKnob", {1074, 1125, 729, 193}},
        {"toneKnob", {2048, 1059, 480, 395}},
        {"intrimKnob", {3072, 67, 150, 150}},
        {"outtrimKnob", {3258, 67, 150, 150}},
        {"lpKnob", {2796, 67, 150, 150}},
        {"hpKnob", {2595, 67, 150, 150}},
        {"ultraButton", {3071, 312, 99, 101}},
        {"preset box", {1053, 5, 800, 250}},
        {"Save Button", {2232, 60, 150, 300}},
        {"Delete Button", {2356, 60, 150, 300}},
        {"Previous Preset Button", {1984, 74, 120, 240}},
        {"Next Preset Button", {2056, 74, 120, 240}},
        {"powerButton", {216, 1112, 250, 250}},
        {"level meter", {198, 414, 677, 523}},
    };

    for (const auto& p : placements)
    {
        SCOPED_TRACE (p.control);
        const juce::String name (p.control);
        // getSlider gives null for names that are not sliders; the branches below fill those in,
        // and the assertion stops on a name that none of them knows.
        juce::Component* control = window.getSlider (p.control);

        if (name == "preset box")
            control = &window.getPresetBox();
        else if (name == "level meter")
            control = &window.getLevelMeter();
        else if (name.endsWith ("Button"))
            control = &button (name);

        ASSERT_NE (control, nullptr);
        // The bounds in the parent include the transform and the local bounds do not. Both being
        // equal to the design means that the control itself has the design size and is not scaled
        // up or down to it.
        EXPECT_EQ (control->getBoundsInParent(), p.design);
        EXPECT_EQ (control->getLocalBounds(), p.design.withZeroOrigin());
        EXPECT_TRUE (control->getTransform().isIdentity());
    }
}

TEST_F (EditorFixture, ControlsScaleWithTheWidthAndTheResizerStaysInTheCorner)
{
    auto& window = open();

    for (const int width : {1114, 619, 2000, 3714})
    {
        SCOPED_TRACE (width);
        // The cast cuts the height off, 2000 / 2.476 = 807.75 to 807, where rounding would give
        // 808. The controls must still scale by the width alone.
        window.setSize (width, (int) (width / 2.476));
        const auto scale = (float) width / 3714.0f;

        for (auto* child : window.getChildren())
        {
            // The resizer is the one child kept out of the scaling: a fixed 18 by 18 pixels, in
            // front of the others, so that it stays large enough to grab in a small window.
            if (dynamic_cast<juce::ResizableCornerComponent*> (child) != nullptr)
            {
                EXPECT_EQ (child->getBounds(),
                           juce::Rectangle<int> (window.getWidth() - 18, window.getHeight() - 18, 18, 18));
                EXPECT_TRUE (child->isAlwaysOnTop());
                EXPECT_TRUE (child->getTransform().isIdentity());
                continue;
            }

            EXPECT_EQ (child->getTransform(), juce::AffineTransform::scale (scale)) << child->getName();
            // The scaled bounds are rounded outwards to whole pixels, so a control at the border
            // may reach one pixel past it.
            EXPECT_TRUE (window.getLocalBounds().expanded (1).contains (child->getBoundsInParent()));
        }
    }

    // The panel fills the window: at ratio 1 pixel for pixel.
    window.setSize (3714, 1500);
    // paint draws the editor without its children, which leaves the bare panel. At this size the
    // artwork is not resampled, so the comparison can be exact.
    juce::Image drawn (juce::Image::ARGB, 3714, 1500, true);
    {
        juce::Graphics g (drawn);
        window.paint (g);
    }
    EXPECT_EQ (ui_testing::differences (
                   drawn, ui_testing::drawnLike (Artwork::background(), {0, 0, 3714, 1500}, 3714, 1500)),
               "");
}

TEST_F (EditorFixture, WithoutUsableSettingsTheWindowOpensAtRatioPointThree)
{
    // Reasons why no ratio can be read. All of them have to end in the default ratio, 0.3 * 3714 =
    // 1114.2, which gives 1114 by 450.
    struct Case
    {
        const char* what;
        const char* content; // nullptr: no file
    };

    const Case cases[] = {
        {"no settings file", nullptr},
        {"not a settings file", "\x01\x02 this is not XML"},
        {"no sizeRatio",
         "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"other\" val=\"2\"/></PROPERTIES>\n"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Closing the window of the case before wrote a valid file, which would otherwise supply a
        // ratio.
        settingsFile().deleteFile();

        if (c.content != nullptr)
            settingsFile().replaceWithText (c.content);

        auto& window = open();
        EXPECT_EQ (window.getWidth(), 1114);
        EXPECT_EQ (window.getHeight(), 450);
        // The scale comes from the rounded width, 1114 / 3714 = 0.29995, and not from the ratio
        // 0.3.
        EXPECT_EQ (slider ("driveKnob").getTransform(), juce::AffineTransform::scale (1114.0f / 3714.0f));
        close();
    }
}

TEST_F (EditorFixture, AResizeIsStoredAsAFloatRatioAndTheNextWindowOpensAtThatSize)
{
    auto& window = open();
    // The flags say which edges are dragged, in the order top, left, bottom, right; here it is the
    // lower right corner. 2000 by 900 is too tall, so the width is kept.
    window.getConstrainer()->setBoundsForComponent (&window, {0, 0, 2000, 900}, false, false, true, true);
    ASSERT_EQ (window.getWidth(), 2000);
    const auto closedAt = window.getBounds();
    EXPECT_NEAR (window.getHeight(), 2000 / 2.476, 1.0) << "the constrainer keeps the proportions";

    // Divided as float and then widened, as the editor does. A division in double differs in the
    // later digits and would fail the exact comparison.
    const double expected = (double) (2000.0f / 3714.0f);
    EXPECT_EQ (window.getWindowSettings().getDoubleValue ("sizeRatio"), expected);

    close(); // writes the file without waiting for the save delay
    ASSERT_TRUE (settingsFile().existsAsFile());
    // A second reader on the file, so the value is proved to be on disk and not just in the memory
    // of the closed editor.
    juce::PropertiesFile stored (settingsFile(), GuipluginAudioProcessorEditor::getWindowSettingsOptions());
    EXPECT_EQ (stored.getDoubleValue ("sizeRatio"), expected);

    auto& next = open();
    EXPECT_EQ (next.getBounds(), closedAt) << "exactly the size it closed at";
    // 2000 / 2.476 = 807.75, rounded to 808.
    EXPECT_EQ (next.getHeight(), 808);
}

TEST_F (EditorFixture, TheConstrainerKeepsTheProportionsWithinTheLimits)
{
    auto& window = open();
    auto* constrainer = window.getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 2.476);
    EXPECT_EQ (constrainer->getMinimumWidth(), 619);
    EXPECT_EQ (constrainer->getMinimumHeight(), 250);
    EXPECT_EQ (constrainer->getMaximumWidth(), 3714);
    EXPECT_EQ (constrainer->getMaximumHeight(), 1500);
    EXPECT_TRUE (window.isResizable());

    // An offered size, the edges being dragged, and the size the constrainer must make of it. With
    // both edges the offer is fitted to its tighter side: 2000 by 1000 is only 2.0 wide to 1 high,
    // so the width stays and the height becomes 808.
    struct Case
    {
        int width, height;
        bool right, bottom;
        int expectedWidth, expectedHeight;
    };

    const Case cases[] = {
        {100, 40, true, false, 619, 250},      // below the minimum
        {9000, 4000, true, false, 3714, 1500}, // above the maximum
        {1500, 606, true, true, 1500, 606},    // a proportional offer is taken as it is
        {2000, 1000, true, true, 2000, 808},   // taller than the panel: fits the width
        {3000, 1000, true, true, 2476, 1000},  // wider than the panel: fits the height
        // One edge of a container that cannot follow: the panel stays inside it.
        {1500, 450, true, false, 1114, 450},
        {1114, 700, false, true, 1114, 450},
        {400, 450, true, false, 619, 250}, // below the limits the minimum sticks out
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        // The constrainer compares an offer with the present bounds, so each case starts from the
        // same size.
        window.setSize (1114, 450);
        // The call takes bottom before right, while the cases list right first. Swapped flags
        // would go unnoticed where both edges are dragged.
        constrainer->setBoundsForComponent (
            &window, {0, 0, c.width, c.height}, false, false, c.bottom, c.right);
        EXPECT_EQ (window.getWidth(), c.expectedWidth);
        EXPECT_EQ (window.getHeight(), c.expectedHeight);
    }
}

namespace
{
/** Where a control's design rectangle lands on a panel drawn into the given area. */
juce::Rectangle<float> onPanel (const GuipluginAudioProcessorEditor::DesignRectangle& entry,
                                juce::Rectangle<float> panel)
{
    // For a panel at x 100.25 that is 1599.5 wide, the scale is 0.4307, and a control at design x
    // 1015 lands at 100.25 + 437.1 = 537.4.
    const auto scale = panel.getWidth() / 3714.0f;
    return {panel.getX() + (float) entry.x * scale,
            panel.getY() + (float) entry.y * scale,
            (float) entry.width * scale,
            (float) entry.height * scale};
}

// Finds a control by its name in the editor's layout table, or gives null. Sliders come first and
// by getSlider, because several of them have no component name to compare.
juce::Component* controlNamed (GuipluginAudioProcessorEditor& window, const juce::String& name)
{
    if (auto* slider = window.getSlider (name))
        return slider;

    if (name == "presetBox")
        return &window.getPresetBox();

    if (name == "levelMeter")
        return &window.getLevelMeter();

    for (auto* child : window.getChildren())
        if (child->getName() == name && dynamic_cast<juce::Button*> (child) != nullptr)
            return child;

    return nullptr;
}

/** The largest area of the panel's proportions inside a window, centred. */
juce::Rectangle<float> fittedPanel (int width, int height)
{
    // The tighter side decides. For 1800 by 646 the ratios are 0.4847 and 0.4307, so the panel is
    // 646 high and 1599.5 wide, with 100.25 pixels of margin on either side.
    const auto scale = juce::jmin ((float) width / 3714.0f, (float) height / 1500.0f);
    const auto w = 3714.0f * scale, h = 1500.0f * scale;
    return {((float) width - w) / 2.0f, ((float) height - h) / 2.0f, w, h};
}

// A size that a host forces on the window, each of them out of proportion, so that there is always
// a margin and a better size to ask for.
struct ImposedSize
{
    const char* what;
    int width, height;
    /** The proportional size the editor asks for in its place. */
    int askedWidth, askedHeight;
};

// Between the limits the size asked for is the largest that fits inside: 1280 / 2.476 = 516.96, so
// 1280 by 517. Outside them it is the nearer limit, which for 400 by 300 is larger than what was
// imposed.
const ImposedSize imposedSizes[] = {
    {"a VST3 host window widened", 1800, 646, 1599, 646},
    {"a standalone window without a window manager", 2000, 2000, 2000, 808},
    {"an LV2 host's default window", 1280, 715, 1280, 517},
    {"a square", 1000, 1000, 1000, 404},
    {"maximised below a title bar", 1920, 1016, 1920, 775},
    {"below the minimum", 400, 300, 619, 250},
    {"above the maximum", 5000, 3000, 3714, 1500},
};
} // namespace

TEST_F (EditorFixture, AtAnImposedSizeTheWholePanelIsDrawnCentredAndTheEditorAsksForItsProportions)
{
    const auto edge = GuipluginAudioProcessorEditor::edgeColour();
    EXPECT_LT (edge.getBrightness(), 0.3f) << "the dark frame of the panel";

    for (const auto& size : imposedSizes)
    {
        SCOPED_TRACE (size.what);
        // Each window opens at the default size, whatever the case before stored.
        settingsFile().deleteFile();
        auto& window = open();
        const auto storedBefore = window.getWindowSettings().getDoubleValue ("sizeRatio");

        window.setVisible (true); // as a host shows it, so that the mouse can find its controls
        window.setSize (size.width, size.height); // as the VST3 wrapper passes on the host's size
        // No messages are run from here until the panel has been checked. The editor's request for
        // its own proportions is posted, and running it now would undo the imposed size.
        const auto panel = fittedPanel (size.width, size.height);
        EXPECT_NEAR (panel.getWidth() / panel.getHeight(), 2.476, 0.01);

        // Every control inside the window, at its printed place on the panel.
        for (const auto& entry : GuipluginAudioProcessorEditor::layout)
        {
            SCOPED_TRACE (entry.control);
            auto* control = controlNamed (window, entry.control);
            ASSERT_NE (control, nullptr);
            // The transform is applied in floating point. getBoundsInParent would round to whole
            // pixels and use up part of the tolerances below.
            const auto placed = control->getBounds().toFloat().transformedBy (control->getTransform());
            const auto expected = onPanel (entry, panel);
            EXPECT_NEAR (placed.getX(), expected.getX(), 1.0f);
            EXPECT_NEAR (placed.getY(), expected.getY(), 1.0f);
            EXPECT_NEAR (placed.getWidth(), expected.getWidth(), 0.5f);
            EXPECT_NEAR (placed.getHeight(), expected.getHeight(), 0.5f);
            EXPECT_TRUE (window.getLocalBounds().toFloat().expanded (1.0f).contains (placed));

            // Reachable: the mouse finds it at its centre (the meter takes no clicks).
            if (control != &window.getLevelMeter())
            {
                auto* hit = window.getComponentAt (placed.getCentre().roundToInt());
                // A control may be built from child components, and the mouse then finds the
                // child, which counts as reaching the control.
                EXPECT_TRUE (hit == control || control->isParentOf (hit));
            }
        }

        // The panel drawn whole into its area, the margin in the edge colour.
        juce::Image drawn (juce::Image::ARGB, size.width, size.height, true);
        {
            juce::Graphics g (drawn);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            window.paint (g);
        }

        // (The outermost column and row of the panel blend with the margin.)
        const auto area = panel.toNearestInt();
        const auto alone = ui_testing::drawnLike (
            Artwork::background(), {0, 0, 3714, 1500}, area.getWidth(), area.getHeight());
        // Counts pixels that are more than 6 of 255 levels off in a channel. Small deviations are
        // allowed because the editor may place the panel at a fraction of a pixel, while the
        // picture to compare with starts at a whole one.
        int different = 0;

        for (int y = 0; y < area.getHeight() - 1; ++y)
        {
            for (int x = 0; x < area.getWidth() - 1; ++x)
            {
                const auto p = drawn.getPixelAt (area.getX() + x, area.getY() + y),
                           q = alone.getPixelAt (x, y);
                if (std::abs (p.getRed() - q.getRed()) > 6 || std::abs (p.getGreen() - q.getGreen()) > 6 ||
                    std::abs (p.getBlue() - q.getBlue()) > 6)
                    ++different;
            }
        }

        // Half a percent of the area may differ: for a panel of 1000 by 404 that is 2020 pixels. A
        // shifted or cropped panel exceeds this by far.
        EXPECT_LT (different, area.getWidth() * area.getHeight() / 200)
            << "the panel is drawn whole into " << area.toString();

        // The margin lies either left and right or above and below. In both cases these two
        // opposite corners are in it, one on each side of the panel.
        for (const auto& corner :
             {juce::Point<int> (0, 0), juce::Point<int> (size.width - 1, size.height - 1)})
        {
            ASSERT_FALSE (area.contains (corner));
            EXPECT_EQ (drawn.getPixelAt (corner.x, corner.y), edge);
        }

        // Compared before messages run, because the size the editor is about to ask for is in
        // proportion and may be stored.
        EXPECT_EQ (window.getWindowSettings().getDoubleValue ("sizeRatio"), storedBefore)
            << "a size out of proportion is not remembered";

        // Then it asks for the proportional size that fits, once: a host that insists keeps its size.
        pumpMessages (20);
        EXPECT_EQ (window.getWidth(), size.askedWidth);
        EXPECT_EQ (window.getHeight(), size.askedHeight);
        EXPECT_TRUE (GuipluginAudioProcessorEditor::isProportional (window.getWidth(), window.getHeight()));

        // The same size is imposed again, as by a host that refuses the request. Asking a second
        // time would start an endless exchange between host and editor.
        window.setSize (size.width, size.height);
        pumpMessages (20);
        EXPECT_EQ (window.getWidth(), size.width) << "asked once per imposed size";
        EXPECT_EQ (window.getHeight(), size.height);
        close();
    }
}

TEST_F (EditorFixture, AContainerThatOffersASizeGetsTheLargestProportionalWindowInsideIt)
{
    // The standalone window and JUCE's LV2 wrapper pass their size on through the constrainer.
    for (const auto& size : imposedSizes)
    {
        SCOPED_TRACE (size.what);
        auto& window = open();
        // Unlike setSize this goes through the constrainer, so the proportional size is there at
        // once and no request has to be posted.
        window.setBoundsConstrained ({0, 0, size.width, size.height});
        EXPECT_EQ (window.getBounds(), juce::Rectangle<int> (0, 0, size.askedWidth, size.askedHeight));
        // No margin is left, although whole pixels only approximate the proportions: 1599 by 646
        // still counts as filled by the panel.
        EXPECT_EQ (GuipluginAudioProcessorEditor::panelArea (window.getLocalBounds()),
                   window.getLocalBounds());
        pumpMessages (20);
        EXPECT_EQ (window.getWidth(), size.askedWidth) << "nothing more to ask for";
        close();
    }
}

TEST_F (EditorFixture, EveryWidthReopensAtExactlyTheSizeItClosedAt)
{
    // Through the stored text, as the settings file keeps it: every width the limits allow.
    int drifted = 0;

    for (int width = 619; width <= 3714; ++width)
    {
        const auto height = juce::roundToInt (width / 2.476);
        // Takes the way of the settings file: a float ratio, widened to double, written as text
        // and parsed again. sizeForRatio has to round what comes out, since cutting off a width of
        // 1890.9999 would lose a pixel with each reopening.
        const auto stored = juce::var ((double) ((float) width / 3714.0f)).toString().getDoubleValue();

        if (GuipluginAudioProcessorEditor::sizeForRatio (stored) != juce::Rectangle<int> (width, height))
            ++drifted;
    }

    EXPECT_EQ (drifted, 0);

    // Through the editor and the file, both ways the constrainer gives a size.
    struct Case
    {
        int width, height;
        bool right, bottom;
    };

    const Case cases[] = {
        {1892, 900, true, true},
        {1891, 900, true, true},
        {619, 250, true, true},
        {620, 251, true, false},
        {2000, 808, true, true},
        {3713, 1499, true, true},
        {3714, 1500, true, true},
        {1114, 700, false, true},
        {1733, 700, true, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        auto& window = open();
        window.getConstrainer()->setBoundsForComponent (
            &window, {0, 0, c.width, c.height}, false, false, c.bottom, c.right);
        const auto closedAt = window.getBounds();
        ASSERT_TRUE (
            GuipluginAudioProcessorEditor::isProportional (closedAt.getWidth(), closedAt.getHeight()));
        close();

        EXPECT_EQ (open().getBounds(), closedAt);
        close();
    }

    // A ratio from elsewhere opens within the limits.
    for (const auto* ratio : {"0.01", "7.5"})
    {
        settingsFile().replaceWithText (
            "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"sizeRatio\" val=\"" + juce::String (ratio) +
            "\"/></PROPERTIES>\n");
        auto& window = open();
        EXPECT_TRUE (window.getWidth() == 619 || window.getWidth() == 3714) << ratio;
        EXPECT_TRUE (GuipluginAudioProcessorEditor::isProportional (window.getWidth(), window.getHeight()));
        close();
    }
}

TEST_F (EditorFixture, AUserWhoCannotWriteTheMachineWideFileReadsAndWritesOnlyTheirOwn)
{
    TemporaryFolder machine, user;
    // With two folders the machine-wide file and the user's own are told apart; the fixture's
    // single folder stands for both.
    GuipluginAudioProcessorEditor::setWindowSettingsFolder (machine.folder, user.folder);
    const auto common = machine.folder.getChildFile ("Varlomo.settings");
    const auto own = user.folder.getChildFile ("Varlomo.settings");
    // 17 decimal places are enough for the double to be read back unchanged, so that the width
    // comes out as 1608 again.
    const juce::String machineRatio ((double) (1608.0f / 3714.0f), 17);
    common.replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"sizeRatio\" val=\"" +
                            machineRatio + "\"/></PROPERTIES>\n");
    const auto machineText = common.loadFileAsString();

    struct Case
    {
        const char* who;
        bool mayWriteCommon;
        int openWidth, openHeight;
    };

    // The order matters. The first case must leave the machine-wide file alone and compares it
    // with its first text, while the second overwrites it.
    const Case cases[] = {
        {"a user who may not write the machine-wide file", false, 1114, 450},
        {"a user who may", true, 1608, 649},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.who);
        // The first case leaves a file of the user's own behind, which must not be there when the
        // second one checks that none was made.
        own.deleteFile();
        juce::File checked;
        // Replaces the real access check, so the outcome does not depend on who runs the test. The
        // lambda refers to locals of this pass, so it must not be called after the loop.
        GuipluginAudioProcessorEditor::setCommonSettingsWritableCheck (
            [&] (const juce::File& file)
            {
                checked = file;
                return c.mayWriteCommon;
            });

        auto& window = open();
        // Shows that the check was asked, and about the machine-wide file.
        EXPECT_EQ (checked, common);
        // Without write access the machine-wide ratio is not even read: the window opens at the
        // default 1114, not at 1608.
        EXPECT_EQ (window.getWidth(), c.openWidth);
        EXPECT_EQ (window.getHeight(), c.openHeight);

        // 1500 / 2.476 = 605.8, so 606 is in proportion and the size is remembered.
        window.setSize (1500, 606);
        close();

        if (c.mayWriteCommon)
        {
            EXPECT_FALSE (own.exists());
            EXPECT_NEAR (
                juce::PropertiesFile (common, GuipluginAudioProcessorEditor::getWindowSettingsOptions())
                    .getDoubleValue ("sizeRatio"),
                (double) (1500.0f / 3714.0f),
                1.0e-12);
        }
        else
        {
            EXPECT_EQ (common.loadFileAsString(), machineText) << "the machine-wide file untouched";
            EXPECT_NEAR (
                juce::PropertiesFile (own, GuipluginAudioProcessorEditor::getUserWindowSettingsOptions())
                    .getDoubleValue ("sizeRatio"),
                (double) (1500.0f / 3714.0f),
                1.0e-12);
            // Opened without deleting the user's file, so this time the size comes from there.
            EXPECT_EQ (open().getWidth(), 1500) << "the user's own size next time";
            close();
        }
    }

    // The check is static and would outlive the locals it refers to. The folder goes back to the
    // fixture's before the two temporary ones are removed.
    GuipluginAudioProcessorEditor::setCommonSettingsWritableCheck (nullptr);
    GuipluginAudioProcessorEditor::setWindowSettingsFolder (settings.folder);
}

TEST_F (EditorFixture, WindowSettingsUseTheMachineWideFileWhereTheFrameworkPutsIt)
{
    // Lifted only while the options are copied, and no editor is open meanwhile, so nothing is
    // read from or written to the real settings.
    GuipluginAudioProcessorEditor::setWindowSettingsFolder ({});
    const auto options = GuipluginAudioProcessorEditor::getWindowSettingsOptions();
    GuipluginAudioProcessorEditor::setWindowSettingsFolder (settings.folder);

    EXPECT_EQ (options.applicationName, "Varlomo");
    EXPECT_EQ (options.filenameSuffix, "settings");
    EXPECT_EQ (options.folderName, "");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_TRUE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
#if JUCE_LINUX
    // With an empty folder name the framework uses the application's name with a dot in front,
    // below /var for a file common to all users.
    EXPECT_EQ (options.getDefaultFile(), juce::File ("/var/.Varlomo/Varlomo.settings"));
    // The user's options depend on the redirection as well, so it is lifted once more while they
    // are asked for.
    GuipluginAudioProcessorEditor::setWindowSettingsFolder ({});
    EXPECT_EQ (GuipluginAudioProcessorEditor::getUserWindowSettingsOptions().getDefaultFile(),
               juce::File ("~/.Varlomo/Varlomo.settings"));
    GuipluginAudioProcessorEditor::setWindowSettingsFolder (settings.folder);
#endif

    // Redirected, both files are the one in the given folder, and it is written as XML.
    auto redirected = GuipluginAudioProcessorEditor::getWindowSettingsOptions();
    EXPECT_EQ (redirected.getDefaultFile(), settingsFile());
    // Turning the flag off selects the user's file, which under the redirection has to be the same
    // one.
    redirected.commonToAllUsers = false;
    EXPECT_EQ (redirected.getDefaultFile(), settingsFile());

    // Opening is enough to store a ratio, without any resize. It is that of the rounded width,
    // 1114 / 3714, and not 0.3.
    open();
    close();
    const auto xml = juce::parseXML (settingsFile());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "PROPERTIES");
    EXPECT_EQ (xml->getChildByAttribute ("name", "sizeRatio")->getDoubleAttribute ("val"),
               (double) (1114.0f / 3714.0f));
}

//==============================================================================
TEST_F (EditorFixture, OpeningAndClosingManyTimesChangesNothingAndLeaksNothing)
{
    writePreset ("apple");
    setParameter (processor, ParameterIds::ceilingKnob, 5.0f);
    setParameter (processor, ParameterIds::tapeKnob, 3.0f);
    flushParametersToTree (processor);

    // Rounds first, until the image cache, the framework's singletons and the display
    // connection's buffers have settled (they grow less with every round, and hardly at all
    // after some 50 rounds; a leak grows by the same amount every round).
    open().getPresetBox().setSelectedItemIndex (0, juce::sendNotificationSync);
    close();

    for (int round = 0; round < 50; ++round)
    {
        open();
        pumpMessages (5);
        close();
        pumpMessages (5);
    }

    // The reference is taken after apple was loaded and the warm-up rounds are over, so only the
    // rounds below can make a difference.
    const auto state = stateOf (processor);
    // Counts the components on the desktop, so a window of its own that outlives its editor shows
    // here.
    const auto desktopWindows = juce::Desktop::getInstance().getNumComponents();
#if defined(__GLIBC__) && !VARLOMO_SANITIZED_ALLOCATOR // the sanitizer's allocator keeps its own books
    // The bytes in use on the heap, made signed because the later difference may well be negative.
    const auto heapBefore = (long long) mallinfo2().uordblks;
    open();
    const auto oneEditor = (long long) mallinfo2().uordblks - heapBefore;
    close();
    // Lets deletions that were posted while closing take place before the rounds begin.
    pumpMessages (20);
#endif

    for (int round = 0; round < 50; ++round)
    {
        open();
        pumpMessages (5);
        close();
        pumpMessages (5);
    }

    EXPECT_EQ (stateOf (processor), state) << "parameters and preset selection untouched";
    EXPECT_EQ (currentName (processor), "apple");
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), desktopWindows);

#if defined(__GLIBC__) && !VARLOMO_SANITIZED_ALLOCATOR
    // Leaking even a four-hundredth of every editor would add up to more than an eighth of one.
    const auto growth = (long long) mallinfo2().uordblks - heapBefore;
    EXPECT_LT (growth, oneEditor / 8)
        << "the heap grew by " << growth << " bytes over 50 editors of " << oneEditor << " bytes each";
    std::cout << "one open editor: " << oneEditor << " bytes of heap; after 50 more: " << growth
              << " bytes\n";
#endif
}

//==============================================================================
namespace
{
/** Where the window captures go: the folder named by VARLOMO_SNAPSHOT_DIR (the README's
    pictures are made this way), otherwise "editor-snapshots" beside the test program.
*/
juce::File snapshotFolder()
{
    // getChildFile resolves a relative path against the working directory and takes an absolute
    // one as it is.
    if (const auto* folder = std::getenv ("VARLOMO_SNAPSHOT_DIR"))
        return juce::File::getCurrentWorkingDirectory().getChildFile (folder);

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("editor-snapshots");
}

/** The share of pixels whose colour differs by more than a few levels in any channel. */
double shareOfDifferentPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int different = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
    {
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // Up to 6 of 255 levels per channel count as equal, the same measure as for the panel
            // at an imposed size.
            if (std::abs (p.getRed() - q.getRed()) > 6 || std::abs (p.getGreen() - q.getGreen()) > 6 ||
                std::abs (p.getBlue() - q.getBlue()) > 6)
                ++different;
        }
    }

    // An empty area gives 0 / 1 = 0, no difference, instead of a division by zero.
    return (double) different / (double) juce::jmax (1, area.getWidth() * area.getHeight());
}

/** What the X server shows in a window, through ImageMagick's import; null when that fails. */
juce::Image captureFromServer (juce::ComponentPeer& peer, const juce::File& file)
{
    juce::ChildProcess import;
    // On X11 the peer's native handle is the window's id, which import accepts in hexadecimal with
    // a leading 0x.
    const auto windowId = "0x" + juce::String::toHexString ((juce::pointer_sized_int) peer.getNativeHandle());

    if (!import.start (juce::StringArray{"import", "-window", windowId, "png:" + file.getFullPathName()}))
        return {};

    import.waitForProcessToFinish (20000);
    return juce::ImageFileFormat::loadFrom (file);
}
/** Checks that the X server shows the shot in the peer's window (within 1 % of the pixels). The
    server may show the window a little later on a busy machine: a few tries.
*/
void expectTheServerShows (juce::ComponentPeer& peer, const juce::Image& shot)
{
    const juce::TemporaryFile capture (".png");
    juce::Image captured;
    // Starts at total difference, so the loop makes at least one capture and a failed one cannot
    // count as a match.
    double different = 1.0;

    for (int attempt = 0; attempt < 10 && different >= 0.01; ++attempt)
    {
        captured = captureFromServer (peer, capture.getFile());

        // Trying again helps only while the picture is late. A failed capture or a wrong size ends
        // the loop and is reported by the assertions below it.
        if (captured.isNull() || captured.getBounds() != shot.getBounds())
            break;

        different = shareOfDifferentPixels (captured, shot, shot.getBounds());

        if (different >= 0.01)
            pumpMessages (300);
    }

    ASSERT_FALSE (captured.isNull()) << "import (ImageMagick) could not capture the window";
    ASSERT_EQ (captured.getBounds(), shot.getBounds());
    EXPECT_LT (different, 0.01);
}
} // namespace

TEST_F (EditorFixture, OnTheDesktopTheWindowShowsThePanelWithItsControlsAtBothRatios)
{
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory());

    for (const auto* ratio : {"0.3", "1.0"})
    {
        SCOPED_TRACE (ratio);

        // The default ratio is tested without a file, as on a first start; the other ratio needs
        // one.
        if (juce::String (ratio) == "0.3")
            settingsFile().deleteFile();
        else
            settingsFile().replaceWithText (
                "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"sizeRatio\" val=\"" +
                juce::String (ratio) + "\"/></PROPERTIES>\n");

        auto& window = open();
        const auto scale = (float) window.getWidth() / 3714.0f;
        // Style 0 asks for a bare window without a title bar, so the peer has the size of the
        // editor.
        window.addToDesktop (0);
        window.setVisible (true);
        pumpMessages (400);

        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        EXPECT_EQ (peer->getBounds().getWidth(), window.getWidth());
        EXPECT_EQ (peer->getBounds().getHeight(), window.getHeight());

        // The snapshot includes the children and paint below does not, so the two pictures differ
        // just where controls draw.
        const auto shot = window.createComponentSnapshot (window.getLocalBounds());
        ASSERT_EQ (shot.getBounds(), window.getLocalBounds());

        // The panel alone, as the editor paints it under its controls.
        juce::Image panel (juce::Image::ARGB, window.getWidth(), window.getHeight(), true);
        {
            juce::Graphics g (panel);
            window.paint (g);
        }

        // Left of the meter and the power lamp only the panel shows ...
        const auto free = juce::Rectangle<int> (0, 0, (int) (190 * scale), window.getHeight());
        EXPECT_EQ (shareOfDifferentPixels (shot, panel, free), 0.0);

        // ... and every control draws over it inside its rectangle.
        for (const auto& entry : GuipluginAudioProcessorEditor::layout)
        {
            const auto area = juce::Rectangle<float> (
                                  (float) entry.x, (float) entry.y, (float) entry.width, (float) entry.height)
                                  .transformedBy (juce::AffineTransform::scale (scale))
                                  .getSmallestIntegerContainer()
                                  .getIntersection (window.getLocalBounds());
            // A control that draws nothing, or is drawn elsewhere, leaves the bare panel in its
            // rectangle and falls below this 1 %.
            EXPECT_GT (shareOfDifferentPixels (shot, panel, area), 0.01) << entry.control;
        }

        const auto file = folder.getChildFile (juce::String ("editor-") + ratio + ".png");
        // A FileOutputStream appends to an existing file, so a picture from an earlier run has to
        // go first.
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (
                juce::PNGImageFormat().writeImageToStream (shot.convertedToFormat (juce::Image::RGB), out));
        }

        // What the X server shows is what the editor draws (where the window fits on the screen).
        if (juce::String (ratio) == "0.3")
        {
            expectTheServerShows (*peer, shot);
        }

        window.removeFromDesktop();
        close();
    }
}

TEST_F (EditorFixture, OnTheDesktopAnImposedSizeShowsTheWholePanelOnItsEdgeColour)
{
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";

    const auto folder = snapshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    const auto edge = GuipluginAudioProcessorEditor::edgeColour();

    // An imposed size, one wider and one taller than the panel, so that the margin lies beside it
    // once and above it once.
    struct Case
    {
        int width, height;
        /** A strip of the margin beside or above the panel. */
        juce::Rectangle<int> margin;
    };

    const Case cases[] = {
        {1800, 646, {0, 0, 100, 646}},
        {2000, 2000, {0, 0, 2000, 596}},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
        settingsFile().deleteFile();
        auto& window = open();
        window.addToDesktop (0);
        window.setVisible (true);

        // The host imposes the size; the editor asks for its proportions once, and the host insists.
        window.setSize (c.width, c.height);
        pumpMessages (100);
        EXPECT_TRUE (GuipluginAudioProcessorEditor::isProportional (window.getWidth(), window.getHeight()));
        // The request has been answered by now, so the repeated size stays and can be captured.
        // The assertion on the local bounds below depends on that.
        window.setSize (c.width, c.height);
        pumpMessages (400);

        auto* peer = window.getPeer();
        ASSERT_NE (peer, nullptr);
        ASSERT_EQ (window.getLocalBounds(), juce::Rectangle<int> (0, 0, c.width, c.height));
        EXPECT_EQ (peer->getBounds().getWidth(), c.width);
        EXPECT_EQ (peer->getBounds().getHeight(), c.height);

        const auto shot = window.createComponentSnapshot (window.getLocalBounds());
        const auto panel = GuipluginAudioProcessorEditor::panelArea (window.getLocalBounds());
        const auto scale = (float) panel.getWidth() / 3714.0f;
        EXPECT_TRUE (window.getLocalBounds().contains (panel));

        juce::Image alone (juce::Image::ARGB, c.width, c.height, true);
        {
            juce::Graphics g (alone);
            window.paint (g);
        }

        juce::Image edgeOnly (juce::Image::ARGB, c.width, c.height, true);
        edgeOnly.clear (edgeOnly.getBounds(), edge);
        // No tolerance here: the margin is a plain colour and involves no resampling.
        EXPECT_EQ (shareOfDifferentPixels (shot, edgeOnly, c.margin), 0.0) << "the margin in the edge colour";

        // Left of the meter only the panel shows, and every control draws over it in its place.
        const auto free =
            juce::Rectangle<int> (panel.getX(), panel.getY(), (int) (190 * scale), panel.getHeight());
        EXPECT_EQ (shareOfDifferentPixels (shot, alone, free), 0.0);

        for (const auto& entry : GuipluginAudioProcessorEditor::layout)
        {
            const auto area = juce::Rectangle<float> (
                                  (float) entry.x, (float) entry.y, (float) entry.width, (float) entry.height)
                                  .transformedBy (juce::AffineTransform::scale (scale).translated (
                                      (float) panel.getX(), (float) panel.getY()))
                                  .getSmallestIntegerContainer();
            EXPECT_TRUE (window.getLocalBounds().contains (area)) << entry.control;
            EXPECT_GT (shareOfDifferentPixels (shot, alone, area), 0.01) << entry.control;
        }

        const auto file =
            folder.getChildFile ("editor-" + juce::String (c.width) + "x" + juce::String (c.height) + ".png");
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            ASSERT_TRUE (
                juce::PNGImageFormat().writeImageToStream (shot.convertedToFormat (juce::Image::RGB), out));
        }

        // Where the window fits on the screen, the X server shows what the editor draws.
        if (c.width <= 1920 && c.height <= 1080)
        {
            expectTheServerShows (*peer, shot);
        }

        window.removeFromDesktop();
        close();
    }
}

TEST_F (EditorFixture, OnTheDesktopOnlyAProportionalSizeThatFitsTheScreenIsRemembered)
{
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";

    auto& window = open();
    window.addToDesktop (0);
    window.setVisible (true);
    pumpMessages (50);

    const auto* display =
        juce::Desktop::getInstance().getDisplays().getDisplayForRect (window.getScreenBounds());
    ASSERT_NE (display, nullptr);
    const auto screenWidth = display->userArea.getWidth();
    // Reads the live setting at each call, so it shows what the last resize left there.
    const auto stored = [&window] { return window.getWindowSettings().getDoubleValue ("sizeRatio"); };

    // In proportion and narrower than the screen, so it is stored. The two sizes after it must
    // leave this value in place.
    window.setSize (screenWidth - 100, juce::roundToInt ((screenWidth - 100) / 2.476));
    EXPECT_EQ (stored(), (double) ((float) (screenWidth - 100) / 3714.0f)) << "on the screen";

    // Also in proportion, so only its width beyond the screen can be why it is not stored.
    window.setSize (screenWidth + 200, juce::roundToInt ((screenWidth + 200) / 2.476));
    EXPECT_EQ (stored(), (double) ((float) (screenWidth - 100) / 3714.0f)) << "wider than the screen";

    // Fits the width of the screen, but 1500 is the height that belongs to a width of 3714. No
    // messages run before the check, so a corrected size cannot have come in between.
    window.setSize (screenWidth - 50, 1500);
    EXPECT_EQ (stored(), (double) ((float) (screenWidth - 100) / 3714.0f)) << "out of proportion";

    window.removeFromDesktop();
}

//==============================================================================
TEST (WindowSettings, AUserWithoutWriteAccessToTheMachineWideFolderKeepsToTheirOwnFile)
{
    // Played for real: as an unprivileged user, in a second run of this test program.
    const auto* commonDir = std::getenv ("VARLOMO_TEST_COMMON_SETTINGS");
    const auto* userDir = std::getenv ("VARLOMO_TEST_USER_SETTINGS");

    if (commonDir != nullptr && userDir != nullptr)
    {
        // Root may write anywhere, so the checks below would say nothing about a user without
        // access.
        ASSERT_NE (geteuid(), 0u);
        const juce::File common (commonDir), user (userDir);
        GuipluginAudioProcessorEditor::setWindowSettingsFolder (common, user);
        auto settings = GuipluginAudioProcessorEditor::openWindowSettings();
        // The settings object already has its file, so the static folders can be put back before
        // the first check.
        GuipluginAudioProcessorEditor::setWindowSettingsFolder ({});

        EXPECT_EQ (settings->getFile(), user.getChildFile ("Varlomo.settings"));
        EXPECT_FALSE (settings->containsKey ("sizeRatio")) << "nothing read from the machine-wide file";
        // A value of its own, saved explicitly to show that the user's file can really be written.
        settings->setValue ("sizeRatio", 0.4);
        EXPECT_TRUE (settings->save());
        return;
    }

    // Only root can hand a folder to another user and start a process under that user's id.
    if (geteuid() != 0)
        GTEST_SKIP() << "run as root, it runs itself again as the user nobody";

    if (!juce::File ("/usr/bin/setpriv").existsAsFile())
        GTEST_SKIP() << "needs setpriv (util-linux)";

    TemporaryFolder common, user;
    const auto commonFile = common.folder.getChildFile ("Varlomo.settings");
    commonFile.replaceWithText (
        "<?xml version=\"1.0\"?>\n<PROPERTIES><VALUE name=\"sizeRatio\" val=\"0.43\"/></PROPERTIES>\n");
    const auto machineText = commonFile.loadFileAsString();
    // Others may enter and read the folder but not write to it. The machine-wide ratio is thus
    // within reach of the second run, which must still not take it.
    ASSERT_EQ (chmod (common.folder.getFullPathName().toRawUTF8(), 0755), 0);
    // The user's folder was made by root, and the second run could not create its file there
    // without owning it.
    ASSERT_EQ (chown (user.folder.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray{
        "/usr/bin/setpriv",
        "--reuid=65534",
        "--regid=65534",
        "--clear-groups",
        "env",
        "VARLOMO_TEST_COMMON_SETTINGS=" + common.folder.getFullPathName(),
        "VARLOMO_TEST_USER_SETTINGS=" + user.folder.getFullPathName(),
        juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
        juce::String ("--gtest_filter=") + test->test_suite_name() + "." + test->name()}));
    // The output is read to its end before waiting. The other way round, a child with much to
    // print could block on a full pipe and never finish.
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish (60000);

    EXPECT_EQ (child.getExitCode(), 0u) << output;
    // The exit code is 0 as well when the filter matches nothing or the test is skipped; only this
    // line proves that the second run did its checks.
    EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
    EXPECT_EQ (commonFile.loadFileAsString(), machineText) << "the machine-wide file untouched";
    // Together with the unchanged text above, this shows that the ratio was saved, and in the
    // user's folder.
    EXPECT_TRUE (user.folder.getChildFile ("Varlomo.settings").existsAsFile());
}

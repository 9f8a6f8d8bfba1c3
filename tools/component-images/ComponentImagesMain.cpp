// Writes review images of the editor's components: every knob look-and-feel at a few values of its
// parameter, the VU meter at a few levels, the image buttons in both states, the value bubble,
// the tooltip and the preset box with its menu.

#include "processor/PluginProcessor.h"
#include "ui/Artwork.h"
#include "ui/components/FadeingPopupSlider.h"
#include "ui/components/MeterComponent.h"
#include "ui/components/RetroCircuitSimpleButton.h"
#include "ui/components/Retrotogglebutton.h"
#include "ui/lookandfeel/CustomLookAndFeelTT.h"
#include "ui/lookandfeel/KnobLookAndFeels.h"
#include "ui/lookandfeel/PresetLookAndFeel.h"

#include <iostream>
#include <memory>
#include <vector>

namespace
{
const juce::Colour sheetColour{0xff2a2b2d};
constexpr int captionHeight = 30;
constexpr int gap = 16;
constexpr int minimumCellWidth = 150;

struct Cell
{
    juce::Image picture;
    juce::String caption;
};

// Paints a component and its children straight into an image, with no window on screen. The sides
// are rounded after scaling, so 677 x 523 at 0.4 gives 271 x 209, and are kept at 1 or more
// because an image needs a non-zero size.
juce::Image renderComponent (juce::Component& component, float scale = 1.0f)
{
    const auto width = juce::roundToInt ((float) component.getWidth() * scale);
    const auto height = juce::roundToInt ((float) component.getHeight() * scale);
    // Starts out transparent, so parts the component leaves unpainted show the sheet's colour once
    // the cell is drawn on it.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, width), juce::jmax (1, height), true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.addTransform (juce::AffineTransform::scale (scale));
    component.paintEntireComponent (g, false);
    return image;
}

/** Lays the cells out in one row on a dark sheet, each captioned below, and writes a PNG. */
bool writeSheet (const juce::File& file, const juce::String& title, const std::vector<Cell>& cells)
{
    // Starts with the left margin, and each cell then brings the gap to its right. Two pictures
    // 100 wide take the minimum cell width: 16 + 166 + 166 = 348, which the sheet raises to 400.
    int width = gap, height = 0;

    for (const auto& c : cells)
    {
        width += juce::jmax (minimumCellWidth, c.picture.getWidth()) + gap;
        height = juce::jmax (height, c.picture.getHeight());
    }

    const int titleHeight = 40;
    // The image is not cleared on creation, so the fill below has to cover it before anything else
    // is drawn.
    juce::Image sheet (
        juce::Image::RGB, juce::jmax (width, 400), titleHeight + height + captionHeight + 2 * gap, false);
    juce::Graphics g (sheet);
    g.fillAll (sheetColour);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (22.0f, juce::Font::bold));
    g.drawText (title, gap, 8, sheet.getWidth() - 2 * gap, 28, juce::Justification::centredLeft);

    g.setFont (juce::Font (17.0f));
    int x = gap;

    for (const auto& c : cells)
    {
        const int cellWidth = juce::jmax (minimumCellWidth, c.picture.getWidth());
        // Pictures of different heights are centred on the tallest one, and each is centred across
        // its cell as well, so the captions can share one baseline.
        const int y = titleHeight + gap + (height - c.picture.getHeight()) / 2;
        g.drawImageAt (c.picture, x + (cellWidth - c.picture.getWidth()) / 2, y);
        g.setColour (juce::Colours::lightgrey);
        // The caption may spill half a gap past its cell on both sides. Neighbouring caption areas
        // then meet without overlapping.
        g.drawText (c.caption,
                    x - gap / 2,
                    titleHeight + gap + height + 4,
                    cellWidth + gap,
                    captionHeight - 6,
                    juce::Justification::centred);
        // Must add the same amount per cell as the width sum above, or the last cells would run
        // off the sheet.
        x += cellWidth + gap;
    }

    // A JUCE file stream opens an existing file at its end, so an old picture left in place would
    // keep its bytes in front of the new ones.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;

    // Opening is tested first, so the encoder is not given a stream without a file. The caller
    // turns false into a failed sheet.
    if (!out.openedOk() || !png.writeImageToStream (sheet, out))
        return false;

    std::cout << file.getFullPathName() << "\n";
    return true;
}

//==============================================================================
struct KnobSheet
{
    // The name of the PNG inside the output folder.
    const char* file;
    const char* title;
    // A factory rather than an object, so each look-and-feel is built when its sheet's turn comes
    // and is gone before the next.
    std::function<std::unique_ptr<FilmStripKnobLookAndFeel>()> make;
    const char* parameterId;
    // In the parameter's own units, not the 0 to 1 range the host uses; they are converted before
    // being set.
    std::vector<float> values;
    // The height of one drawn knob in pixels. Its width follows from the shape of a strip frame.
    int displayHeight;
};

// Draws one sheet per table entry through a real slider attached to the processor's parameter, so
// range and snapping are those of the plug-in. It stops at the first sheet that fails, and leaves
// the parameters it touched at the last value of their list.
bool writeKnobSheets (const juce::File& folder, GuipluginAudioProcessor& processor)
{
    // Several lists hold two close values, such as 20 and 21 or -12 and -11.99; the frame numbers
    // in the captions tell whether the picture changes between them.
    const std::vector<KnobSheet> sheets = {
        {"knob_A_pointer.png",
         "CustomLookAndFeelA (driveKnob)",
         [] { return std::make_unique<CustomLookAndFeelA>(); },
         "driveKnob",
         {0.1f, 0.11f, 0.8f, 1.55f, 2.3f, 3.0f},
         180},
        {"knob_B_tape_slider.png",
         "CustomLookAndFeelB (tapeKnob)",
         [] { return std::make_unique<CustomLookAndFeelB>(); },
         "tapeKnob",
         {1.0f, 2.0f, 3.0f, 4.0f},
         96},
        {"knob_C_round.png",
         "CustomLookAndFeelC (ceilingKnob)",
         [] { return std::make_unique<CustomLookAndFeelC>(); },
         "ceilingKnob",
         {-12.0f, -11.99f, -6.0f, 0.0f, 6.0f, 12.0f},
         160},
        {"knob_D_tone_selector.png",
         "CustomLookAndFeelD (toneKnob)",
         [] { return std::make_unique<CustomLookAndFeelD>(); },
         "toneKnob",
         {1.0f, 2.0f, 3.0f, 4.0f},
         160},
        {"knob_Kn_ring_grow.png",
         "CustomLookAndFeelKn (hpKnob)",
         [] { return std::make_unique<CustomLookAndFeelKn>(); },
         "hpKnob",
         {20.0f, 21.0f, 42.0f, 65.0f, 88.0f, 110.0f},
         96},
        {"knob_REV_ring_shrink.png",
         "CustomLookAndFeelREV (lpKnob)",
         [] { return std::make_unique<CustomLookAndFeelREV>(); },
         "lpKnob",
         {8000.0f, 8001.0f, 11000.0f, 14000.0f, 17000.0f, 20000.0f},
         96},
        {"knob_BI_ring_bipolar.png",
         "CustomLookAndFeelBI (intrimKnob)",
         [] { return std::make_unique<CustomLookAndFeelBI>(); },
         "intrimKnob",
         {-12.0f, -6.0f, -0.2f, -0.1f, 0.0f, 0.1f, 6.0f, 12.0f},
         96},
    };

    for (const auto& s : sheets)
    {
        // Declared outside the value loop because it has to outlive the sliders that use it.
        auto lookAndFeel = s.make();
        const auto& strip = lookAndFeel->getKnobStrip();

        // Tested before the size sums below, which divide by the height of one frame.
        if (strip.isNull())
        {
            std::cerr << "no strip for " << s.title << "\n";
            return false;
        }

        const auto rule = lookAndFeel->getFrameRule();
        // The frames are stacked from top to bottom, so one frame has the strip's full width and
        // an equal share of its height. With 60 frames, a strip 100 x 6000 has frames of 100 x
        // 100, and a display height of 180 gives a width of 180.
        const auto frameHeight = strip.getHeight() / rule.frames;
        const auto displayWidth =
            juce::roundToInt ((float) strip.getWidth() * (float) s.displayHeight / (float) frameHeight);

        auto& parameter = *processor.apvts->getParameter (s.parameterId);
        std::vector<Cell> cells;

        for (auto value : s.values)
        {
            juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
            // The attachment gives the slider the parameter's range and passes on later changes,
            // so it has to exist before the value is set. Declared after the slider, it is
            // destroyed first and so never refers to a dead one.
            juce::SliderParameterAttachment attachment (parameter, slider);
            // On the message thread the attachment updates the slider within this call, so the
            // value is in place when the slider is painted below.
            parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
            slider.setLookAndFeel (lookAndFeel.get());
            slider.setSize (displayWidth, s.displayHeight);

            // Worked out anew for the caption from the slider's value and the same rule; it is not
            // read back from the drawing.
            const auto frame =
                FrameRules::knobFrame (slider.getValue(), slider.getMinimum(), slider.getMaximum(), rule);
            cells.push_back ({renderComponent (slider),
                              parameter.getCurrentValueAsText() + " / frame " + juce::String (frame)});
            // Detached while both objects exist, since JUCE expects no component to be using a
            // look-and-feel when that is destroyed.
            slider.setLookAndFeel (nullptr);
        }

        if (!writeSheet (folder.getChildFile (s.file), s.title, cells))
            return false;
    }

    return true;
}

// One meter is painted repeatedly. Between two pictures only the level it was built from changes,
// so the sheet relies on the meter looking at that level when it paints.
bool writeMeterSheet (const juce::File& folder)
{
    GuipluginAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setSize (677, 523);
    std::vector<Cell> cells;

    for (auto rms : {0.0f, 0.02f, 0.05f, 0.1f, 0.15f, 0.7071f})
    {
        // The caption gives the RMS value, but the meter is fed 5.5 times that: 0.1 becomes 0.55
        // and 0.7071 becomes about 3.89. The frame in the caption is computed from the multiplied
        // value.
        level.meterValue = 5.5f * rms;
        cells.push_back ({renderComponent (meter, 0.4f),
                          "RMS " + juce::String (rms, 3) + " / frame " +
                              juce::String (FrameRules::filmStripFrame (level.meterValue, 60))});
    }

    return writeSheet (
        folder.getChildFile ("meter.png"), "MeterComponent (FilmStripComponent, 60 frames)", cells);
}

// Fills one sheet from two groups: the four icon buttons, resting and pressed, then the two lamp
// buttons, off and on. That makes twelve cells.
bool writeButtonSheet (const juce::File& folder)
{
    std::vector<Cell> cells;

    struct Icon
    {
        const char* name;
        // A plain function pointer, so the picture is fetched when the loop reaches the entry and
        // not while the table is built.
        juce::Image (*picture)();
    };

    for (auto icon : {Icon{"Save", Artwork::iconSave},
                      Icon{"Delete", Artwork::iconDelete},
                      Icon{"Previous", Artwork::iconPrevious},
                      Icon{"Next", Artwork::iconNext}})
    {
        RetroCircuitSimpleButton button (juce::String (icon.name) + " Button");
        button.buttonImage = icon.picture();
        button.setSize (60, 120);

        for (bool down : {false, true})
        {
            // Sets the look directly, with no mouse event, so the pressed picture does not depend
            // on a pointer or a window.
            button.setState (down ? juce::Button::buttonDown : juce::Button::buttonNormal);
            cells.push_back (
                {renderComponent (button), juce::String (icon.name) + (down ? " pressed" : " resting")});
        }
    }

    struct Lamp
    {
        const char* name;
        juce::Image (*picture)();
        int size;
    };

    for (auto lamp :
         {Lamp{"ultraButton", Artwork::lampUltra, 99}, Lamp{"powerButton", Artwork::lampPower, 120}})
    {
        Retrotogglebutton button (lamp.name);
        button.buttonImage = lamp.picture();
        // The lamp whose name starts with u is 99 x 101; the other is square at 120 x 120. A new
        // entry starting with u would get the height of 101 too.
        button.setSize (lamp.size, lamp.name[0] == 'u' ? 101 : lamp.size);

        for (bool on : {false, true})
        {
            // Changes the lamp without telling listeners, as no click took place.
            button.setToggleState (on, juce::dontSendNotification);
            cells.push_back ({renderComponent (button), juce::String (lamp.name) + (on ? " on" : " off")});
        }
    }

    return writeSheet (folder.getChildFile ("buttons.png"),
                       "RetroCircuitSimpleButton (upper half of its bounds) and Retrotogglebutton",
                       cells);
}

// Shows the bubble by sending the knob a made-up mouse-enter event and then painting the knob's
// parent, which takes in what lies outside the knob's own bounds.
bool writePopupSheet (const juce::File& folder)
{
    CustomLookAndFeelC knobLook;
    std::vector<Cell> cells;

    for (auto value : {-12.0, 0.0, 7.5})
    {
        // Declared before the knob, so the knob goes first; adding a child this way does not pass
        // ownership to the parent.
        juce::Component window;
        window.setSize (300, 160);
        FadeinPopupSlider knob (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        // The range must be set before the value. A slider starts with a range of 0 to 10 and
        // clamps to it, so -12 would end up as 0.
        knob.setRange (-12.0, 12.0, 0.01);
        knob.setTextValueSuffix (" dB");
        knob.setValue (value);
        knob.setLookAndFeel (&knobLook);
        window.addAndMakeVisible (knob);
        knob.setBounds (170, 30, 98, 96);

        const auto now = juce::Time::getCurrentTime();
        // The knob is both the receiver and the origin of the event. Position, pressure and tilt
        // stay at neutral values.
        knob.mouseEnter (juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                                           {},
                                           {},
                                           1.0f,
                                           0,
                                           0,
                                           0,
                                           0,
                                           &knob,
                                           &knob,
                                           now,
                                           {},
                                           now,
                                           0,
                                           false));
        // Passing true moves the animation to its end state. No message loop runs between the
        // event and the painting, so the bubble would otherwise be caught at the start of its
        // fade.
        knob.getNumberPopup().fadeAnimator.cancelAllAnimations (true); // as shown after the 200 ms fade

        juce::Image image (juce::Image::ARGB, 300, 160, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff1d1e20));
            window.paintEntireComponent (g, false);
        }

        cells.push_back ({image, knob.getTextFromValue (knob.getValue())});
        knob.setLookAndFeel (nullptr);
    }

    return writeSheet (
        folder.getChildFile ("popup.png"), "FadeinPopupSlider: the value bubble (69 x 25 content)", cells);
}

// Asks the look-and-feel how large the tooltip has to be for its text and then draws it at just
// that size, without a tooltip window.
bool writeTooltipSheet (const juce::File& folder)
{
    CustomLookAndFeelTT lookAndFeel;
    std::vector<Cell> cells;

    for (juce::String text : {"Tape Selector", "Headroom: the ceiling of the compressor"})
    {
        // The position and parent area are dummies, as only the width and height of the result are
        // used.
        const auto bounds = lookAndFeel.getTooltipBounds (text, {0, 0}, {});
        juce::Image image (juce::Image::ARGB, bounds.getWidth(), bounds.getHeight(), true);
        {
            // The inner block ends the graphics context before the image is read for rescaling.
            juce::Graphics g (image);
            lookAndFeel.drawTooltip (g, text, bounds.getWidth(), bounds.getHeight());
        }

        cells.push_back ({image.rescaled (bounds.getWidth() / 2,
                                          bounds.getHeight() / 2,
                                          juce::Graphics::highResamplingQuality),
                          juce::String (bounds.getWidth()) + " x " + juce::String (bounds.getHeight()) +
                              " units, shown at 1/2"});
    }

    return writeSheet (folder.getChildFile ("tooltip.png"), "CustomLookAndFeelTT", cells);
}

// Puts two cells on one sheet: a closed combo box and an imitation of its open menu.
bool writePresetSheet (const juce::File& folder)
{
    PresetLookAndFeel lookAndFeel;
    std::vector<Cell> cells;

    {
        juce::ComboBox box;
        box.setLookAndFeel (&lookAndFeel);
        // Item numbers start at 1 because JUCE keeps 0 for no selection.
        box.addItem ("Default", 1);
        box.addItem ("Warm Cassette", 2);
        box.setSelectedId (2, juce::dontSendNotification);
        box.setSize (900, 100);

        juce::Image image (juce::Image::ARGB, 900, 100, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xff1d1e20));
            box.paintEntireComponent (g, false);
        }

        cells.push_back ({image.rescaled (450, 50, juce::Graphics::highResamplingQuality),
                          "preset box (box font 64), shown at 1/2"});
        box.setLookAndFeel (nullptr);
    }

    {
        // No menu is opened. The rows are drawn by direct calls to the look-and-feel, so their
        // places and the image height, 5 x 48 = 240, are set here by hand.
        const int width = 800, itemHeight = 48;
        const juce::StringArray items{"Default", "Bright Tape", "Warm Cassette", "", "Studio Master"};
        juce::Image image (juce::Image::ARGB, width, itemHeight * items.size(), true);
        {
            juce::Graphics g (image);
            lookAndFeel.drawPopupMenuBackground (g, image.getWidth(), image.getHeight());

            // An empty text stands for a separator, and index 2 is the highlighted row. The
            // remaining flags draw each row as active, unticked and without a submenu.
            for (int i = 0; i < items.size(); ++i)
                lookAndFeel.drawPopupMenuItem (g,
                                               {0, i * itemHeight, width, itemHeight},
                                               items[i].isEmpty(),
                                               true,
                                               i == 2,
                                               false,
                                               false,
                                               items[i],
                                               {},
                                               nullptr,
                                               nullptr);
        }

        cells.push_back (
            {image.rescaled (width / 2, image.getHeight() / 2, juce::Graphics::highResamplingQuality),
             "menu, third item highlighted, a separator; shown at 1/2"});
    }

    return writeSheet (folder.getChildFile ("preset_look.png"), "PresetLookAndFeel", cells);
}
} // namespace

// Exits with 2 for a wrong argument count, 1 when the folder or a sheet could not be written and 0
// otherwise.
int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: varlomo-component-images OUTPUT_FOLDER\n";
        return 2;
    }

    // Created before any component or image and destroyed after them, since JUCE's GUI classes
    // need its message manager.
    juce::ScopedJuceInitialiser_GUI juce;
    // An absolute argument is taken as it is; a relative one counts from the current folder.
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    // An existing folder counts as success, so repeated runs can write to the same place.
    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // Counts failures instead of stopping, so one bad sheet does not keep the later writers from
    // running.
    int failures = 0;
    {
        // Lives in its own block because the knob sheets alone need a processor; it is gone before
        // the meter is drawn.
        GuipluginAudioProcessor processor;
        failures += writeKnobSheets (folder, processor) ? 0 : 1;
    }
    failures += writeMeterSheet (folder) ? 0 : 1;
    failures += writeButtonSheet (folder) ? 0 : 1;
    failures += writePopupSheet (folder) ? 0 : 1;
    failures += writeTooltipSheet (folder) ? 0 : 1;
    failures += writePresetSheet (folder) ? 0 : 1;

    return failures == 0 ? 0 : 1;
}

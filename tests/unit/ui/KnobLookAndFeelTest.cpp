/*
 * Checks that a rotary slider shows the strip frame that belongs to its value. A table pairs
 * parameter values with expected frames, and each row runs the whole path: processor parameter,
 * attachment, slider value, frame rule, look-and-feel, pixels. Separate tests cover stretching, a
 * missing strip and the embedded pictures that the concrete look-and-feel classes load. The
 * processor is shared by the table rows, while sliders and look-and-feels are built per test and
 * detached from each other before they go away.
 */
#include "tests/support/UiTestHelpers.h"

#include "processor/PluginProcessor.h"
#include "ui/Artwork.h"
#include "ui/lookandfeel/KnobLookAndFeels.h"

#include <memory>

namespace
{
using ui_testing::numberedStrip;

// One row of the table: the parameter to move, the rule its knob uses, the value in the
// parameter's own units and the frame that must appear.
struct KnobCase
{
    const char* parameterId;
    FrameRules::KnobRule rule;
    float value;
    // Most rules round the position up: 21 on the 20 to 110 range is 1 / 90 x 58 = 0.64, so frame
    // 1. The two-sided ring counts frames 1 to 64 leftwards and 65 to 128 rightwards from the
    // centre, 64 steps per 12 units. There -0.2 is 1.07 steps and gives 1, -0.1 is 0.53 steps and
    // gives 0, yet 0.1, also 0.53 steps, gives 65: the left side rounds towards the centre and the
    // right side away from it.
    int expectedFrame;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KnobCase. Without it a failing row would be reported as raw bytes.
void PrintTo (const KnobCase& c, std::ostream* os)
{
    *os << c.parameterId << " at " << c.value;
}

// Each control at its parameter's minimum, the smallest step above it, the centre and the
// maximum (the selectors at their four positions, the two-sided ring around its centre).
const KnobCase knobCases[] = {
    {"driveKnob", CustomLookAndFeelA::rule, 0.1f, 0},
    {"driveKnob", CustomLookAndFeelA::rule, 0.11f, 1},  // ceil (0.01 / 2.9 x 59) = ceil (0.203)
    {"driveKnob", CustomLookAndFeelA::rule, 1.55f, 30}, // ceil (29.5)
    {"driveKnob", CustomLookAndFeelA::rule, 3.0f, 59},
    {"enhanceKnob", CustomLookAndFeelA::rule, 0.0f, 0},
    {"enhanceKnob", CustomLookAndFeelA::rule, 0.01f, 2}, // ceil (0.02 x 59) = ceil (1.18)
    {"enhanceKnob", CustomLookAndFeelA::rule, 0.25f, 30},
    {"enhanceKnob", CustomLookAndFeelA::rule, 0.5f, 59},
    {"outPKnob", CustomLookAndFeelC::rule, -10.0f, 0},
    {"outPKnob", CustomLookAndFeelC::rule, -9.99f, 1},
    {"outPKnob", CustomLookAndFeelC::rule, 0.0f, 30},
    {"outPKnob", CustomLookAndFeelC::rule, 10.0f, 59},
    {"ceilingKnob", CustomLookAndFeelC::rule, -12.0f, 0},
    {"ceilingKnob", CustomLookAndFeelC::rule, -11.99f, 1},
    {"ceilingKnob", CustomLookAndFeelC::rule, 0.0f, 30},
    {"ceilingKnob", CustomLookAndFeelC::rule, 12.0f, 59},
    {"spatialKnob", CustomLookAndFeelC::rule, -1.0f, 0},
    {"spatialKnob", CustomLookAndFeelC::rule, -0.99f, 1},
    {"spatialKnob", CustomLookAndFeelC::rule, 0.0f, 30},
    {"spatialKnob", CustomLookAndFeelC::rule, 1.0f, 59},
    {"hpKnob", CustomLookAndFeelKn::rule, 20.0f, 0},
    {"hpKnob", CustomLookAndFeelKn::rule, 21.0f, 1},
    {"hpKnob", CustomLookAndFeelKn::rule, 65.0f, 29},  // exactly 29: the ceiling must not round up
    {"hpKnob", CustomLookAndFeelKn::rule, 110.0f, 58}, // frame 59 is never shown
    {"lpKnob", CustomLookAndFeelREV::rule, 8000.0f, 0},
    {"lpKnob", CustomLookAndFeelREV::rule, 8001.0f, 1},
    {"lpKnob", CustomLookAndFeelREV::rule, 14000.0f, 29},
    {"lpKnob", CustomLookAndFeelREV::rule, 20000.0f, 58},
    {"tapeKnob", CustomLookAndFeelB::rule, 1.0f, 0},
    {"tapeKnob", CustomLookAndFeelB::rule, 2.0f, 1},
    {"tapeKnob", CustomLookAndFeelB::rule, 3.0f, 2},
    {"tapeKnob", CustomLookAndFeelB::rule, 4.0f, 3},
    {"toneKnob", CustomLookAndFeelD::rule, 1.0f, 0},
    {"toneKnob", CustomLookAndFeelD::rule, 2.0f, 1},
    {"toneKnob", CustomLookAndFeelD::rule, 3.0f, 2},
    {"toneKnob", CustomLookAndFeelD::rule, 4.0f, 3},
    {"intrimKnob", CustomLookAndFeelBI::rule, -12.0f, 64}, // left half fully lit
    {"intrimKnob", CustomLookAndFeelBI::rule, -11.9f, 63},
    {"intrimKnob", CustomLookAndFeelBI::rule, -0.2f, 1},
    {"intrimKnob", CustomLookAndFeelBI::rule, -0.1f, 0},
    {"intrimKnob", CustomLookAndFeelBI::rule, 0.0f, 0}, // the centre is unlit
    {"intrimKnob", CustomLookAndFeelBI::rule, 0.1f, 65},
    {"intrimKnob", CustomLookAndFeelBI::rule, 12.0f, 128}, // frame 129 is never shown
    {"outtrimKnob", CustomLookAndFeelBI::rule, -12.0f, 64},
    {"outtrimKnob", CustomLookAndFeelBI::rule, 0.0f, 0},
    {"outtrimKnob", CustomLookAndFeelBI::rule, 12.0f, 128},
};

/** A knob as the editor builds it: a rotary slider attached to the processor's parameter. */
class KnobFrames : public ::testing::TestWithParam<KnobCase>
{
protected:
    // Built once for the suite instead of once per row. Parameter values therefore carry over
    // between rows, which does no harm because each row sets the parameter it reads.
    static void SetUpTestSuite() { processor = std::make_unique<GuipluginAudioProcessor>(); }
    static void TearDownTestSuite() { processor.reset(); }

    static inline std::unique_ptr<GuipluginAudioProcessor> processor;
};

TEST_P (KnobFrames, DrawsTheFrameOfTheParameterValue)
{
    const auto& c = GetParam();
    constexpr int frameWidth = 3, frameHeight = 4;

    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    auto& parameter = *processor->apvts->getParameter (c.parameterId);
    // The attachment gives the slider the parameter's range, so it must exist before the slider's
    // minimum and maximum are used below. Declared after the slider, it is also destroyed before
    // it.
    juce::SliderParameterAttachment attachment (parameter, slider);
    // The host-facing setter expects a position from 0 to 1, hence the conversion from the table's
    // units.
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (c.value));

    const auto strip = numberedStrip (c.rule.frames, frameWidth, frameHeight);
    FilmStripKnobLookAndFeel lookAndFeel (strip, c.rule);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setBounds (0, 0, frameWidth, frameHeight);

    // The rule is checked on its own first, with the slider's actual value and limits, so a
    // failure here points to the arithmetic or the range and one further down to the drawing.
    EXPECT_EQ (FrameRules::knobFrame (slider.getValue(), slider.getMinimum(), slider.getMaximum(), c.rule),
               c.expectedFrame);

    // At one pixel per pixel the slider holds exactly the frame's pixels.
    const auto drawn = ui_testing::render (slider);
    const auto expected = strip.getClippedImage ({0, c.expectedFrame * frameHeight, frameWidth, frameHeight});
    EXPECT_EQ (drawn.getPixelAt (0, 0).getRed(), c.expectedFrame);
    EXPECT_EQ (ui_testing::differences (drawn, expected.convertedToFormat (juce::Image::ARGB)), "");

    // The look-and-feel was declared after the slider and is destroyed first, so the slider has to
    // let go of it here.
    slider.setLookAndFeel (nullptr);
}

INSTANTIATE_TEST_SUITE_P (EveryKnob, KnobFrames, ::testing::ValuesIn (knobCases));

TEST (KnobLookAndFeel, StretchesTheFrameOverTheSliderFromItsTopLeftCorner)
{
    const auto strip = numberedStrip (60, 8, 6);
    FilmStripKnobLookAndFeel lookAndFeel (strip, CustomLookAndFeelC::rule);

    juce::Component window;
    window.setSize (100, 100);
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setRange (0.0, 1.0);
    slider.setValue (0.5);
    slider.setLookAndFeel (&lookAndFeel);
    window.addAndMakeVisible (slider);
    slider.setBounds (37, 11, 24, 18); // three times the frame; the offset must not shift the draw

    const auto drawn = ui_testing::render (slider);
    // A value of 0.5 gives ceil (29.5) = 30. The strip is 8 wide and 60 x 6 = 360 high, so the
    // source is the 8 x 6 area starting at row 180, enlarged to 24 x 18.
    const auto expected = ui_testing::drawnLike (strip, FrameRules::knobSource (8, 360, 30, 60), 24, 18);
    EXPECT_EQ (ui_testing::differences (drawn, expected), "");
    EXPECT_EQ (drawn.getPixelAt (12, 9).getRed(), 30);
    EXPECT_FALSE (ui_testing::isBlank (drawn.getClippedImage ({23, 17, 1, 1}))); // filled to the corner

    slider.setLookAndFeel (nullptr);
}

TEST (KnobLookAndFeel, WithoutAStripTheSliderStaysBlank)
{
    // The empty braces make a null image, so the rule has no picture to select from.
    FilmStripKnobLookAndFeel lookAndFeel ({}, CustomLookAndFeelA::rule);
    juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lookAndFeel);
    slider.setSize (40, 40);

    EXPECT_TRUE (ui_testing::isBlank (ui_testing::render (slider)));
    slider.setLookAndFeel (nullptr);
}

TEST (KnobLookAndFeel, EachClassLoadsAStripOfItsFrameCount)
{
    struct Expected
    {
        std::unique_ptr<FilmStripKnobLookAndFeel> lookAndFeel;
        // Points to the catalogue function for the same picture, so the test can compare the pixel
        // storage itself and not just equal-looking contents.
        juce::Image (*picture)();
        int width, height;
    };

    Expected classes[] = {
        {std::make_unique<CustomLookAndFeelA>(), Artwork::knobPointer, 463, 29340},
        {std::make_unique<CustomLookAndFeelB>(), Artwork::tapeSlider, 729, 772},
        {std::make_unique<CustomLookAndFeelC>(), Artwork::knobRound, 377, 22140},
        {std::make_unique<CustomLookAndFeelD>(), Artwork::toneSelector, 480, 1580},
        {std::make_unique<CustomLookAndFeelKn>(), Artwork::ringGrow, 64, 3840},
        {std::make_unique<CustomLookAndFeelREV>(), Artwork::ringShrink, 64, 3840},
        {std::make_unique<CustomLookAndFeelBI>(), Artwork::ringBipolar, 64, 8320},
    };

    for (auto& c : classes)
    {
        const auto& strip = c.lookAndFeel->getKnobStrip();
        EXPECT_EQ (strip.getWidth(), c.width);
        EXPECT_EQ (strip.getHeight(), c.height);
        // The very picture of the catalogue, shared through the image cache, not a look-alike.
        EXPECT_EQ (strip.getPixelData(), c.picture().getPixelData());

        // A null strip has already failed the size checks above; leaving here keeps the drawing
        // steps from working with a frame height of 0.
        if (strip.isNull())
            continue;

        const auto rule = c.lookAndFeel->getFrameRule();
        EXPECT_EQ (strip.getHeight() % rule.frames, 0);

        // At its maximum, a knob of the strip's own frame size holds that frame's pixels.
        const auto frameHeight = strip.getHeight() / rule.frames;
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
        slider.setRange (0.0, 1.0);
        slider.setValue (1.0);
        slider.setLookAndFeel (c.lookAndFeel.get());
        slider.setSize (strip.getWidth(), frameHeight);

        // At the maximum the position is 1, so the frame number equals rule.scale. That need not
        // be the last frame: the high-pass and low-pass rings stop at 58, which starts at row 58 x
        // 64 = 3712.
        const auto expected =
            strip.getClippedImage ({0, rule.scale * frameHeight, strip.getWidth(), frameHeight});
        EXPECT_EQ (ui_testing::differences (ui_testing::render (slider),
                                            expected.convertedToFormat (juce::Image::ARGB)),
                   "");
        slider.setLookAndFeel (nullptr);
    }
}
} // namespace

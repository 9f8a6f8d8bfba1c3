/*
 * Checks what two JUCE look-and-feel classes, one for tooltips and one for the preset box and its
 * menu, measure, place and paint. Each test builds its own look-and-feel and calls its methods
 * directly, without putting a window on the desktop. Painting goes into images that start out
 * transparent, so single pixels tell fill, outline, text and untouched areas apart. Tooltip sizes
 * are compared with text measured at run time, since glyph widths depend on the installed font.
 */
#include "tests/support/UiTestHelpers.h"

#include "ui/Artwork.h"
#include "ui/lookandfeel/CustomLookAndFeelTT.h"
#include "ui/lookandfeel/PresetLookAndFeel.h"

#include <cmath>

namespace
{
TEST (TooltipLook, AShortTipIsTwentyUnitsLargerThanItsTextAndSitsBelowLeftOfTheMouse)
{
    CustomLookAndFeelTT lookAndFeel;
    const juce::String text ("Tape Selector");
    const auto textWidth = (int) std::ceil (juce::Font (80.0f).getStringWidthFloat (text));
    ASSERT_GT (textWidth, 100); // a real font measured the text

    // The tip starts 50 left of and 50 below the mouse: 1000 - 50 = 950 and 700 + 50 = 750. Its
    // height is one 80-unit line plus 20. That spot lies outside the 200 x 200 parent area, so the
    // result also shows that the tip is not pulled back inside it.
    const auto bounds = lookAndFeel.getTooltipBounds (text, {1000, 700}, {0, 0, 200, 200});
    EXPECT_EQ (bounds, juce::Rectangle<int> (950, 750, textWidth + 20, 100));
}

TEST (TooltipLook, AVeryLongTipWrapsAtTheMaximumWidthAndAtMostOneHundredAndEightyUnits)
{
    CustomLookAndFeelTT lookAndFeel;
    juce::String text;
    // At 30000 units the text needs at least three lines at the maximum width. Three lines of 80
    // exceed 180, so the height limit is reached as well as the width limit.
    while (juce::Font (80.0f).getStringWidthFloat (text) < 30000.0f)
        text << "analogue tape character ";

    const auto bounds = lookAndFeel.getTooltipBounds (text, {0, 0}, {});
    EXPECT_EQ (bounds.getPosition(), juce::Point<int> (-50, 50));
    EXPECT_EQ (bounds.getWidth(), 10775);
    EXPECT_GT (bounds.getHeight(), 100); // more than one line
    // The limit of 180 for the text plus the same 20 units that a short tip adds.
    EXPECT_LE (bounds.getHeight(), 200);
}

TEST (TooltipLook, DrawsADarkBoxWithAFaintOutline)
{
    CustomLookAndFeelTT lookAndFeel;
    juce::Image image (juce::Image::ARGB, 200, 60, true);
    {
        // The inner scope destroys the Graphics before the pixels are read, so drawing its context
        // may have held back is in the image by then.
        juce::Graphics g (image);
        lookAndFeel.drawTooltip (g, "", 200, 60);
    }

    EXPECT_EQ (image.getPixelAt (100, 30).getARGB(), 0xe6000000u);
    const auto edge = image.getPixelAt (100, 0);
    EXPECT_GT (edge.getBrightness(), 0.05f); // the white outline over the dark fill
    EXPECT_LT (edge.getBrightness(), 0.5f);

    juce::Image withText (juce::Image::ARGB, 400, 80, true);
    {
        juce::Graphics g (withText);
        lookAndFeel.drawTooltip (g, "Headroom", 400, 80);
    }

    int bright = 0;
    // Row 40 is the middle of the 80-pixel box. The 0.8 threshold leaves out the dark fill and the
    // faint outline, which stays below 0.5.
    for (int x = 0; x < 400; ++x)
        if (withText.getPixelAt (x, 40).getBrightness() > 0.8f)
            ++bright;
    EXPECT_GT (bright, 5); // white text across the middle
}

//==============================================================================
TEST (PresetLook, TransparentBoxAndTheEmbeddedTypefaceAtHeightSixtyFour)
{
    PresetLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::outlineColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (lookAndFeel.findColour (juce::ComboBox::backgroundColourId).getARGB(), 0x00000000u);
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId).getARGB(), 0xff3e4042u);

    juce::ComboBox box;
    const auto font = lookAndFeel.getComboBoxFont (box);
    EXPECT_FLOAT_EQ (font.getHeight(), 64.0f);

    if (auto typeface = Artwork::createTypeface())
    {
        EXPECT_EQ (font.getTypefaceName(), typeface->getName());
    }
}

TEST (PresetLook, TheMenuIsAtLeastEightHundredWideAndAimedRightOfTheLabel)
{
    PresetLookAndFeel lookAndFeel;
    juce::Component window;
    window.setBounds (0, 0, 1000, 300);
    juce::ComboBox box;
    juce::Label label;
    window.addAndMakeVisible (label);
    label.setBounds (120, 40, 900, 70);

    const auto options = lookAndFeel.getOptionsForComboBoxPopupMenu (box, label);
    const auto labelArea = label.getScreenBounds();
    EXPECT_EQ (options.getMinimumWidth(), 800);
    // The area keeps the label's top and height but has a fixed width: a label at x 120 and 900
    // wide gives x 170 and width 500.
    EXPECT_EQ (options.getTargetScreenArea(),
               juce::Rectangle<int> (labelArea.getX() + 50, labelArea.getY(), 500, labelArea.getHeight()));
    // The menu is aimed by area alone, because setting a target component in JUCE also replaces
    // the target area with that component's bounds.
    EXPECT_EQ (options.getTargetComponent(), nullptr);
}

TEST (PresetLook, MenuBackgroundAndItemHighlight)
{
    PresetLookAndFeel lookAndFeel;

    juce::Image background (juce::Image::ARGB, 50, 30, true);
    {
        juce::Graphics g (background);
        lookAndFeel.drawPopupMenuBackground (g, 50, 30);
    }
    EXPECT_EQ (background.getPixelAt (0, 0).getARGB(), 0xff464646u);
    EXPECT_EQ (background.getPixelAt (49, 29).getARGB(), 0xff464646u);

    // The flags here run active, highlighted, separator, while drawPopupMenuItem takes the
    // separator flag first.
    auto item = [&lookAndFeel] (bool active, bool highlighted, bool separator, const juce::String& text)
    {
        juce::Image image (juce::Image::ARGB, 300, 40, true);
        juce::Graphics g (image);
        lookAndFeel.drawPopupMenuItem (
            g, {0, 0, 300, 40}, separator, active, highlighted, false, false, text, {}, nullptr, nullptr);
        return image;
    };

    const auto highlighted = item (true, true, false, "");
    EXPECT_EQ (highlighted.getPixelAt (0, 0).getAlpha(), 0); // one pixel in from the edge
    EXPECT_EQ (highlighted.getPixelAt (1, 1).getARGB(), 0xff312e33u);
    EXPECT_EQ (highlighted.getPixelAt (298, 38).getARGB(), 0xff312e33u);

    EXPECT_TRUE (ui_testing::isBlank (item (false, true, false, ""))); // inactive: no highlight
    EXPECT_TRUE (ui_testing::isBlank (item (true, false, false, "")));

    // Plain items are white, even inactive ones.
    const auto inactive = item (false, false, false, "Default");
    // Starting from 0 makes the test fail when no text is drawn, as no pixel is then fully opaque.
    float brightest = 0.0f;
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 40; ++y)
            if (inactive.getPixelAt (x, y).getAlpha() == 255)
                brightest = juce::jmax (brightest, inactive.getPixelAt (x, y).getBrightness());
    EXPECT_EQ (brightest, 1.0f);

    // A separator is one faint row at mid-height, 5 pixels in from each side.
    const auto separator = item (true, false, true, "");
    int rows = 0;
    for (int y = 0; y < 40; ++y)
        if (separator.getPixelAt (150, y).getAlpha() > 0)
            ++rows;
    EXPECT_EQ (rows, 1);
    // Half of 40 falls on the border between rows 19 and 20, so the line may land in either.
    EXPECT_EQ (separator.getPixelAt (150, 19).getAlpha() + separator.getPixelAt (150, 20).getAlpha() > 0,
               true);
    EXPECT_EQ (separator.getPixelAt (4, 19).getAlpha() + separator.getPixelAt (4, 20).getAlpha(), 0);
}
} // namespace

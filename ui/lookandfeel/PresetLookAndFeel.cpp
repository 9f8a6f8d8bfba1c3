/*
 * Styles a combo box and its popup menu. The constructor sets the colours that are looked up by
 * id, while the menu painters use the constants below for their fills. Box and item text share one
 * embedded typeface, and the filled rectangles share one corner radius, so a change to either
 * shows throughout.
 */
#include "ui/lookandfeel/PresetLookAndFeel.h"

#include "ui/Artwork.h"

namespace
{
const juce::Colour menuBackground{0xff464646};
const juce::Colour highlightedItem{0xff312e33};
constexpr float boxFontHeight = 64.0f;
constexpr float maximumItemFontHeight = 46.0f;

/** A radius of 0 fills a plain, pixel-exact rectangle. */
void fillArea (juce::Graphics& g, juce::Rectangle<float> area, float cornerRadius)
{
    if (cornerRadius > 0.0f)
        g.fillRoundedRectangle (area, cornerRadius);
    else
        g.fillRect (area);
}
} // namespace

PresetLookAndFeel::PresetLookAndFeel()
{
    // Zero alpha makes the outline and background invisible, leaving what lies behind the box in
    // view.
    setColour (juce::ComboBox::outlineColourId, juce::Colour (0x00000000));
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0x00000000));
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff3e4042));
}

juce::Font PresetLookAndFeel::embeddedFont() const
{
    // Without a typeface the default font is returned, so callers get a usable font either way.
    if (auto typeface = Artwork::createTypeface())
        return juce::Font (typeface);

    return {};
}

void PresetLookAndFeel::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.setColour (menuBackground);
    fillArea (g, juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), cornerRadius);
}

void PresetLookAndFeel::drawPopupMenuItem (juce::Graphics& g,
                                           const juce::Rectangle<int>& area,
                                           bool isSeparator,
                                           bool isActive,
                                           bool isHighlighted,
                                           bool isTicked,
                                           bool hasSubMenu,
                                           const juce::String& text,
                                           const juce::String& shortcutKeyText,
                                           const juce::Drawable* icon,
                                           const juce::Colour*)
{
    if (isSeparator)
    {
        auto r = area.reduced (5, 0);
        // Centres the line: in an item 11 high, 5 rows are removed and the line takes the next,
        // with 5 left below.
        r.removeFromTop (juce::roundToInt (((float) r.getHeight() * 0.5f) - 0.5f));

        g.setColour (findColour (juce::PopupMenu::textColourId).withAlpha (0.3f));
        fillArea (g, r.removeFromTop (1).toFloat(), cornerRadius);
        return;
    }

    auto r = area.reduced (1);

    // An inactive item takes the white branch even under the mouse, so it never looks selectable.
    if (isHighlighted && isActive)
    {
        g.setColour (highlightedItem);
        fillArea (g, r.toFloat(), cornerRadius);
        // Set after the fill, because the text, tick and arrow below are drawn in whatever colour
        // is current.
        g.setColour (findColour (juce::PopupMenu::highlightedTextColourId));
    }
    else
    {
        g.setColour (juce::Colours::white);
    }

    // The side inset is 5 from a width of 100 upwards and shrinks below that: an item 60 wide gets
    // 3.
    r.reduce (juce::jmin (5, area.getWidth() / 20), 0);

    auto font = embeddedFont();

    if (font.getHeight() > maximumItemFontHeight)
        font.setHeight (maximumItemFontHeight);

    g.setFont (font);

    // Reserved whether or not there is an icon or tick, so that the texts of all items line up.
    const auto iconArea = r.removeFromLeft (juce::jmin (23, r.getWidth())).toFloat();

    // An icon takes precedence: a ticked item that has one shows no tick.
    if (icon != nullptr)
    {
        icon->drawWithin (g,
                          iconArea,
                          juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          1.0f);
    }
    else if (isTicked)
    {
        auto tick = getTickShape (1.0f);
        g.fillPath (tick,
                    tick.getTransformToScaleToFit (iconArea.reduced (iconArea.getWidth() / 5, 0), true));
    }

    if (hasSubMenu)
    {
        // The arrow is sized from the popup menu font, not the item font: an ascent of 20 gives a
        // height of 12 and a depth of 7.2.
        const auto arrowH = 0.6f * getPopupMenuFont().getAscent();
        // Taking the arrow's strip off the right also keeps the text and shortcut clear of it.
        const auto x = (float) r.removeFromRight ((int) arrowH).getX();
        const auto halfH = (float) r.getCentreY();

        juce::Path path;
        path.startNewSubPath (x, halfH - arrowH * 0.5f);
        path.lineTo (x + arrowH * 0.6f, halfH);
        path.lineTo (x, halfH + arrowH * 0.5f);

        g.strokePath (path, juce::PathStrokeType (2.0f));
    }

    r.removeFromRight (3);
    g.drawFittedText (text, r, juce::Justification::centredLeft, 1);

    if (shortcutKeyText.isNotEmpty())
    {
        // Works on a copy at three quarters of the item height, right-aligned in the same area as
        // the text.
        auto shortcutFont = font;
        shortcutFont.setHeight (shortcutFont.getHeight() * 0.75f);
        shortcutFont.setHorizontalScale (0.95f);
        g.setFont (shortcutFont);
        g.drawText (shortcutKeyText, r, juce::Justification::centredRight, true);
    }
}

juce::Font PresetLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    // The height is fixed here, so it also holds for the fallback font.
    return embeddedFont().withHeight (boxFontHeight);
}

juce::PopupMenu::Options PresetLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox&,
                                                                            juce::Label& label)
{
    // Screen coordinates, as the popup's target area requires.
    const auto labelArea = label.getScreenBounds();

    // A label at x = 100 gives a target from 150 to 650; the menu is still at least 800 wide.
    return juce::PopupMenu::Options().withMinimumWidth (800).withTargetScreenArea (
        {labelArea.getX() + 50, labelArea.getY(), 500, labelArea.getHeight()});
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The style of the preset box and its drop-down menu: transparent box, dark menu, items in the
    embedded typeface.

    The typeface is made from the embedded font data again for every query of the box font and for
    every menu item; the menu is short-lived, so the cost is accepted. Without an embedded font the
    framework's default typeface is used.
*/
class PresetLookAndFeel : public juce::LookAndFeel_V4
{
public:
    PresetLookAndFeel();

    /** Fills the menu in 0xff464646 (not the popup background colour set on this look-and-feel). */
    void drawPopupMenuBackground (juce::Graphics& g, int width, int height) override;

    /** The V4 menu item in the embedded typeface: highlighted active items on 0xff312e33, all
        others in plain white with no fill.
    */
    void drawPopupMenuItem (juce::Graphics& g,
                            const juce::Rectangle<int>& area,
                            bool isSeparator,
                            bool isActive,
                            bool isHighlighted,
                            bool isTicked,
                            bool hasSubMenu,
                            const juce::String& text,
                            const juce::String& shortcutKeyText,
                            const juce::Drawable* icon,
                            const juce::Colour* textColour) override;

    /** The embedded typeface at height 64. */
    juce::Font getComboBoxFont (juce::ComboBox& box) override;

    /** At least 800 wide, aimed at a 500-wide area 50 to the right of the box's label. */
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box,
                                                             juce::Label& label) override;

    /** Corner radius of the menu background, highlight and separator fills; 0 gives plain rectangles. */
    float cornerRadius = 0.0f;

private:
    juce::Font embeddedFont() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetLookAndFeel)
};

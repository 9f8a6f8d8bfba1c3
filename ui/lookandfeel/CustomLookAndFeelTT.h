#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The tooltip style: a dark, thinly outlined box with the text in white, sized in the window's
    design units (the tooltip window is scaled with the editor).
*/
class CustomLookAndFeelTT : public juce::LookAndFeel_V2
{
public:
    CustomLookAndFeelTT() = default;

    /** The text measured at height 80 plus 20 units each way (wrapped at 10755 units, at most 180
        high, for very long texts), placed 50 units left of and 50 below the mouse. The parent area
        is not used: the tip is not kept inside the screen.
    */
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText,
                                           juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;

    void drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeelTT)
};

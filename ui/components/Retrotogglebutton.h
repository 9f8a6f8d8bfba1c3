#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A lamp switch drawn from a two-frame strip.

    The upper half of buttonImage is the dark picture, the lower half the lit one, shown exactly
    while the toggle state is on, whatever the mouse does. The picture fills the whole button.
    With a null image nothing is drawn.
*/
class Retrotogglebutton : public juce::ToggleButton
{
public:
    /** The name becomes the component name ("powerButton"). */
    explicit Retrotogglebutton (const juce::String& name);

    void
    paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The two-frame strip; null until the owner assigns it. */
    juce::Image buttonImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Retrotogglebutton)
};

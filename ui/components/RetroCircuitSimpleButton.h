#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A momentary icon button drawn from a two-frame strip.

    The upper half of buttonImage is the resting picture, the lower half the pressed one. The
    picture fills the upper half of the button's bounds; the lower half stays blank. Hovering
    changes nothing. With a null image nothing is drawn.
*/
class RetroCircuitSimpleButton : public juce::Button
{
public:
    /** The name becomes the component name ("Save Button"). */
    explicit RetroCircuitSimpleButton (const juce::String& name);

    void
    paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** The two-frame strip; null until the owner assigns it. */
    juce::Image buttonImage;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RetroCircuitSimpleButton)
};

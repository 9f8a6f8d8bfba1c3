#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The window's knob: a rotary slider without a text box that shows its value in a small dark
    bubble while the mouse is over it.

    On mouse-enter the bubble is added to the outermost ancestor, placed to the left of the knob
    (pointing at it where it is shown, through any scale transform of the window) and faded in over
    200 ms; on mouse-exit a snapshot of it fades out over 200 ms while the bubble itself is hidden
    and taken out of the ancestor. While shown, it follows the knob's value. The bubble's content
    is 69 x 25 pixels at every window size. The slider draws through its look-and-feel.

    Message thread only.
*/
class FadeinPopupSlider : public juce::Slider
{
public:
    /** The arguments are ignored: the knob is always a rotary vertical drag without a text box. */
    FadeinPopupSlider (juce::Slider::SliderStyle style, juce::Slider::TextEntryBoxPosition textBoxPosition);
    ~FadeinPopupSlider() override;

    /** Shows the bubble; does not call the slider's own hover handling. */
    void mouseEnter (const juce::MouseEvent& e) override;

    /** Fades the bubble out and takes it out of the window; does not call the slider's own. */
    void mouseExit (const juce::MouseEvent& e) override;

    /** The value bubble: whitesmoke text on 0xff464646 with a white outline. */
    class NumberPopup : public juce::BubbleComponent, public juce::Slider::Listener
    {
    public:
        explicit NumberPopup (juce::Slider& owner);

        /** 69 x 25 pixels, whatever the window size. */
        void getContentSize (int& width, int& height) override;

        /** The owner's value text (with its suffix), centred on one line. */
        void paintContent (juce::Graphics& g, int width, int height) override;

        /** Repaints, so the number follows the knob while it turns. */
        void sliderValueChanged (juce::Slider*) override;

        /** Runs the fade-in and fade-out. */
        juce::ComponentAnimator fadeAnimator;

    private:
        juce::Slider& ownerSlider;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NumberPopup)
    };

    NumberPopup& getNumberPopup() noexcept { return numberPopup; }

    static constexpr int fadeMilliseconds = 200;

private:
    NumberPopup numberPopup;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FadeinPopupSlider)
};

/*
 * Shows a knob's value in a bubble while the mouse hovers. The knob owns the bubble and registers
 * it as its own listener, so value changes repaint it; entering attaches it to the top-level
 * component and fades it in, and leaving detaches it again.
 */
#include "ui/components/FadeingPopupSlider.h"

namespace
{
constexpr int contentWidth = 69;
constexpr int contentHeight = 25;
} // namespace

FadeinPopupSlider::NumberPopup::NumberPopup (juce::Slider& owner)
    : ownerSlider (owner)
{
}

void FadeinPopupSlider::NumberPopup::getContentSize (int& width, int& height)
{
    width = contentWidth;
    height = contentHeight;
}

void FadeinPopupSlider::NumberPopup::paintContent (juce::Graphics& g, int width, int height)
{
    g.setColour (juce::Colours::whitesmoke);
    g.drawFittedText (ownerSlider.getTextFromValue (ownerSlider.getValue()),
                      0,
                      0,
                      width,
                      height,
                      juce::Justification::centred,
                      1);
}

void FadeinPopupSlider::NumberPopup::sliderValueChanged (juce::Slider*)
{
    repaint();
}

//==============================================================================
FadeinPopupSlider::FadeinPopupSlider (juce::Slider::SliderStyle, juce::Slider::TextEntryBoxPosition)
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox)
    , numberPopup (*this)
{
    numberPopup.setColour (juce::BubbleComponent::backgroundColourId, juce::Colour (0xff464646));
    numberPopup.setColour (juce::BubbleComponent::outlineColourId, juce::Colours::white);
    numberPopup.setAllowedPlacement (juce::BubbleComponent::left);
    addListener (&numberPopup);
}

FadeinPopupSlider::~FadeinPopupSlider()
{
    // Must happen here: the bubble member is destroyed before the Slider base that holds the
    // listener list.
    removeListener (&numberPopup);
}

void FadeinPopupSlider::mouseEnter (const juce::MouseEvent&)
{
    auto* outermost = getTopLevelComponent();

    // Added without being made visible, so it cannot flash up before it has a position and zero
    // alpha.
    if (numberPopup.getParentComponent() != outermost)
        outermost->addChildComponent (numberPopup);

    // Needs the parent set above, because the bubble is placed in its parent's coordinates.
    numberPopup.setPosition (this);

    // A fully shown bubble is only repositioned; restarting the fade would make it blink.
    if (numberPopup.isVisible() && juce::approximatelyEqual (numberPopup.getAlpha(), 1.0f))
        return;

    numberPopup.setAlpha (0.0f);
    numberPopup.setVisible (true);
    numberPopup.fadeAnimator.animateComponent (
        &numberPopup, numberPopup.getBounds(), 1.0f, fadeMilliseconds, false, 1.0, 1.0);
}

void FadeinPopupSlider::mouseExit (const juce::MouseEvent&)
{
    // The fade has to start before the bubble is hidden and detached, since the animator takes a
    // snapshot of it and places that in the bubble's current parent.
    if (numberPopup.isShowing())
        numberPopup.fadeAnimator.animateComponent (
            &numberPopup, numberPopup.getBounds(), 0.0f, fadeMilliseconds, true, 1.0, 1.0);

    numberPopup.setVisible (false);

    auto* outermost = getTopLevelComponent();

    if (numberPopup.getParentComponent() == outermost)
        outermost->removeChildComponent (&numberPopup);
}

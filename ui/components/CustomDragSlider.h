#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The tape selector's slider: a plain horizontal drag rule instead of the slider's own dragging.

    From the mouse-down point, 700 units of horizontal movement (in the slider's own coordinates)
    cover the whole range, right increases, vertical movement is ignored and the value is limited
    to the range; the slider then snaps it to its interval. The value depends only on the distance
    from the mouse-down point, not on the path. The slider never starts a drag gesture of its own,
    so it sends no drag-start or drag-end notification. Mouse-up, double-click and the wheel keep
    the slider's behaviour.
*/
class CustomDragSlider : public juce::Slider
{
public:
    /** The name becomes the component name. */
    explicit CustomDragSlider (const juce::String& name);

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;

    /** The horizontal distance that covers the whole range. */
    static constexpr double fullRangeDistance = 700.0;

    /** The drag rule: startValue moved by (x - startX) / (700 / (maximum - minimum)), limited to
        [minimum, maximum].
    */
    static double
    dragValue (double startValue, float startX, float x, double minimum, double maximum) noexcept;

private:
    float dragStartX = 0.0f;
    double dragStartValue = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomDragSlider)
};

/*
 * Turns horizontal mouse travel into slider values: mouse-down records an anchor, and each drag
 * recomputes from it.
 */
#include "ui/components/CustomDragSlider.h"

CustomDragSlider::CustomDragSlider (const juce::String& name)
    : juce::Slider (name)
{
}

double CustomDragSlider::dragValue (
    double startValue, float startX, float x, double minimum, double maximum) noexcept
{
    // In a range of 0 to 10, 70 units of travel make one step, so 2 dragged by 140 gives 4.
    const auto value = startValue + (double) (x - startX) / (fullRangeDistance / (maximum - minimum));
    return juce::jlimit (minimum, maximum, value);
}

void CustomDragSlider::mouseDown (const juce::MouseEvent& e)
{
    dragStartX = e.position.x;
    dragStartValue = getValue();
}

void CustomDragSlider::mouseDrag (const juce::MouseEvent& e)
{
    setValue (dragValue (dragStartValue, dragStartX, e.position.x, getMinimum(), getMaximum()),
              juce::sendNotification);
}

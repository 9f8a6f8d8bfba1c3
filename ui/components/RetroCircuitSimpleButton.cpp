/*
 * Paints a push button from a two-picture strip, showing the lower picture while held down.
 */
#include "ui/components/RetroCircuitSimpleButton.h"

#include "ui/lookandfeel/FrameRules.h"

RetroCircuitSimpleButton::RetroCircuitSimpleButton (const juce::String& name)
    : juce::Button (name)
{
}

void RetroCircuitSimpleButton::paintButton (juce::Graphics& g, bool, bool shouldDrawButtonAsDown)
{
    if (buttonImage.isNull())
        return;

    const auto source =
        FrameRules::buttonSource (buttonImage.getWidth(), buttonImage.getHeight(), shouldDrawButtonAsDown);
    // A 40 by 80 button gets its picture at 40 by 40.
    FrameRules::drawFrame (g, buttonImage, source, getWidth(), getHeight() / 2);
}

/*
 * Paints a toggle button from a strip of two stacked pictures: the toggle state alone picks the
 * half, which is stretched over the whole button, so hovering and pressing change nothing.
 */
#include "ui/Retrotogglebutton.h"

#include "ui/FrameRules.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : juce::ToggleButton (name)
{
}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (buttonImage.isNull())
        return;

    const auto source =
        FrameRules::buttonSource (buttonImage.getWidth(), buttonImage.getHeight(), getToggleState());
    g.drawImage (buttonImage,
                 0,
                 0,
                 getWidth(),
                 getHeight(),
                 source.getX(),
                 source.getY(),
                 source.getWidth(),
                 source.getHeight());
}

/*
 * Paints a two-picture switch whose toggle state picks the half.
 */
#include "ui/components/Retrotogglebutton.h"

#include "ui/lookandfeel/FrameRules.h"

Retrotogglebutton::Retrotogglebutton (const juce::String& name)
    : juce::ToggleButton (name)
{
}

void Retrotogglebutton::paintButton (juce::Graphics& g, bool, bool)
{
    if (buttonImage.isNull())
        return;

    // With a strip 100 high, off reads rows 0 to 49, on 50 to 99.
    const auto source =
        FrameRules::buttonSource (buttonImage.getWidth(), buttonImage.getHeight(), getToggleState());
    FrameRules::drawFrame (g, buttonImage, source, getWidth(), getHeight());
}

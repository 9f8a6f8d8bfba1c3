/*
 * Draws one frame of a strip, chosen from a shared atomic at paint time; the timer only requests
 * repaints, so no value is kept between paints.
 */
#include "ui/components/FilmStripComponent.h"

#include "ui/lookandfeel/FrameRules.h"

FilmStripComponent::FilmStripComponent (std::atomic<float>& value, float opacity)
    : displayedValue (value)
    , stripOpacity (opacity)
{
}

void FilmStripComponent::paint (juce::Graphics& g)
{
    if (stripImage.isNull() || frameCount == 0)
        return;

    const auto frame = FrameRules::filmStripFrame (displayedValue.load(), frameCount);
    const auto source =
        FrameRules::filmStripSource (stripImage.getWidth(), stripImage.getHeight(), frame, frameCount);

    // Set before drawing, because drawImage uses the context's current opacity.
    g.setOpacity (stripOpacity);
    FrameRules::drawFrame (g, stripImage, source, getWidth(), getHeight());
}

void FilmStripComponent::timerCallback()
{
    repaint();
}

#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace ui_testing
{
/** A film strip whose every pixel tells where it came from: red = frame, green = row within
    the frame, blue = column. Any wrong source rectangle (another frame, a shifted row, a
    cropped column) shows up in the pixels drawn from it.
*/
inline juce::Image numberedStrip (int frames, int frameWidth, int frameHeight)
{
    juce::Image strip (juce::Image::ARGB, frameWidth, frames * frameHeight, true);

    for (int y = 0; y < strip.getHeight(); ++y)
        for (int x = 0; x < frameWidth; ++x)
            strip.setPixelAt (x,
                              y,
                              juce::Colour ((juce::uint8) (y / frameHeight),
                                            (juce::uint8) (y % frameHeight),
                                            (juce::uint8) x,
                                            (juce::uint8) 255));

    return strip;
}

/** Paints the component and its children into a transparent image of its size, with
    nearest-neighbour resampling so that scaled draws are free of interpolation.
*/
inline juce::Image render (juce::Component& component)
{
    juce::Image image (
        juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    component.paintEntireComponent (g, false);
    return image;
}

/** Draws source into an image of the given size the way a component draws it. */
inline juce::Image drawnLike (const juce::Image& source,
                              juce::Rectangle<int> sourceArea,
                              int width,
                              int height,
                              int destinationHeight = -1)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    g.drawImage (source,
                 0,
                 0,
                 width,
                 destinationHeight < 0 ? height : destinationHeight,
                 sourceArea.getX(),
                 sourceArea.getY(),
                 sourceArea.getWidth(),
                 sourceArea.getHeight());
    return image;
}

/** Empty when the two images hold the same pixels, otherwise where they first differ. */
inline std::string differences (const juce::Image& a, const juce::Image& b)
{
    if (a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight())
        return "sizes differ";

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y).getARGB() != b.getPixelAt (x, y).getARGB())
                return "first difference at (" + std::to_string (x) + ", " + std::to_string (y) +
                       "): " + a.getPixelAt (x, y).toString().toStdString() + " vs " +
                       b.getPixelAt (x, y).toString().toStdString();

    return {};
}

inline bool isBlank (const juce::Image& image)
{
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() != 0)
                return false;

    return true;
}

/** A mouse event on a component, at pos, for a press that started at downPos (component
    coordinates).
*/
inline juce::MouseEvent
mouseEvent (juce::Component& component, juce::Point<float> pos, juce::Point<float> downPos = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(),
                             pos,
                             juce::ModifierKeys(),
                             juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation,
                             juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX,
                             juce::MouseInputSource::defaultTiltY,
                             &component,
                             &component,
                             now,
                             downPos,
                             now,
                             1,
                             pos != downPos);
}
} // namespace ui_testing

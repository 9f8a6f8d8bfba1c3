/*
 * Maps values to frame numbers and frame numbers to strip rectangles. A painter picks a frame,
 * asks the matching source function for its rectangle and passes that to drawFrame; buttons skip
 * the first step because a flag selects their half.
 */
#include "ui/lookandfeel/FrameRules.h"

#include <cmath>

namespace FrameRules
{
namespace
{
    // Film strips never show a frame beyond this index, however many frames they hold.
    constexpr int highestFilmStripFrame = 60;
} // namespace

int filmStripFrame (float value, std::size_t frameCount) noexcept
{
    if (frameCount == 0)
        return 0;

    const auto v = value > 0.0f ? value : 0.0f; // also turns NaN into 0
    const auto last = (int) frameCount - 1;
    // With 60 frames, 0.5 gives frame 30, while 1.0 scales to 60 and is limited to 59.
    const auto scaled = v * (float) frameCount;

    // Compare in float before converting, so that huge values cannot overflow the int.
    auto index = scaled >= (float) last ? last : (int) scaled;
    return index > highestFilmStripFrame ? highestFilmStripFrame : index;
}

juce::Rectangle<int>
filmStripSource (int stripWidth, int stripHeight, int frame, std::size_t frameCount) noexcept
{
    const auto frameHeight = frameCount == 0 ? 0 : stripHeight / (int) frameCount;
    return {0, frame * frameHeight, stripWidth, frameHeight};
}

int knobFrame (double value, double minimum, double maximum, KnobRule rule) noexcept
{
    const auto p = (value - minimum) / (maximum - minimum);

    // A range without extent divides by zero; converting the resulting infinity or NaN to int
    // would be undefined.
    if (!std::isfinite (p))
        return 0;

    const auto k = (int) std::ceil (p * (double) rule.scale);

    if (!rule.twoSided)
        return k;

    const auto centre = rule.scale / 2;
    // With scale 128, p = 0.25 gives k = 32 and frame 64 - 32 = 32, while p = 0.75 gives frame 96.
    return k > centre ? k : centre - k;
}

juce::Rectangle<int> knobSource (int stripWidth, int stripHeight, int frame, int frames) noexcept
{
    if (frames <= 0)
        return {};

    // Multiplying before dividing spreads the rounding: frame 2 of 3 in 101 rows starts at 67, not
    // 66.
    return {0, frame * stripHeight / frames, stripWidth, stripHeight / frames};
}

juce::Rectangle<int> buttonSource (int stripWidth, int stripHeight, bool lowerHalf) noexcept
{
    const auto half = stripHeight / 2;
    return {0, lowerHalf ? half : 0, stripWidth, half};
}

void drawFrame (
    juce::Graphics& g, const juce::Image& strip, juce::Rectangle<int> source, int width, int height)
{
    g.drawImage (
        strip, 0, 0, width, height, source.getX(), source.getY(), source.getWidth(), source.getHeight());
}
} // namespace FrameRules

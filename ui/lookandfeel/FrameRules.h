#pragma once

#include <juce_graphics/juce_graphics.h>

#include <cstddef>

/** The arithmetic that picks a frame of a film strip and the part of the strip it occupies.

    A film strip stacks equally tall, full-width frames from top to bottom, frame 0 at the top.
    The components only call these functions and draw the rectangle they return, so the rules can
    be checked without drawing anything.
*/
namespace FrameRules
{
/** The frame a FilmStripComponent shows for a value on a 0 to 1 scale: the truncation of
    value x frameCount, at least 0, at most frameCount - 1 and never above 60, whatever the
    frame count. Negative and NaN values give frame 0. frameCount must be at least 1.
*/
int filmStripFrame (float value, std::size_t frameCount) noexcept;

/** Where frame `frame` of a FilmStripComponent's strip lies: rows frame x (height / frameCount)
    and down, height / frameCount rows (integer division), the full width.
*/
juce::Rectangle<int>
filmStripSource (int stripWidth, int stripHeight, int frame, std::size_t frameCount) noexcept;

/** How a knob look-and-feel turns a slider position into a frame.

    k = ceiling (p x scale), where p = (value - minimum) / (maximum - minimum). A one-sided rule
    shows frame k. The two-sided rule lights the left half for values below the centre and the
    right half above it: it shows k above scale / 2 and scale / 2 - k otherwise, so that the
    centre shows frame 0 (unlit) and the minimum frame scale / 2.
*/
struct KnobRule
{
    int frames;    ///< frames in the strip
    int scale;     ///< K of the ceiling rule
    bool twoSided; ///< the centre-out rule above
};

/** The frame a knob shows. Only the exact minimum shows frame 0 (one-sided); the result is not
    clamped, because a slider always holds a value inside its range. A range without extent
    gives frame 0.
*/
int knobFrame (double value, double minimum, double maximum, KnobRule rule) noexcept;

/** Where frame `frame` of a knob strip lies: (0, frame x height / frames, width, height / frames),
    integer divisions.
*/
juce::Rectangle<int> knobSource (int stripWidth, int stripHeight, int frame, int frames) noexcept;

/** The upper (resting) or lower (pressed or lit) half of a two-frame button strip. */
juce::Rectangle<int> buttonSource (int stripWidth, int stripHeight, bool lowerHalf) noexcept;

/** Draws the source rectangle of a strip stretched over (0, 0, width, height). */
void drawFrame (
    juce::Graphics& g, const juce::Image& strip, juce::Rectangle<int> source, int width, int height);
} // namespace FrameRules

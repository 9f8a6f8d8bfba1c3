#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstddef>

/** Shows the frame of a film strip that belongs to a value another thread publishes.

    The value is on a 0 to 1 scale: 0 shows the first frame, 1 and above the last (and never a
    frame beyond index 60). The chosen frame is stretched over the whole component. The owner
    assigns stripImage and frameCount once, adds and sizes the component and starts its timer at
    the rate it wants; every timer tick repaints, whether or not the value changed. Without a strip
    (or with a frame count of 0) nothing is drawn.

    Message thread only; the value is read with one atomic load per paint.
*/
class FilmStripComponent : public juce::Component, public juce::Timer
{
public:
    /** Keeps a reference to displayedValue, which must outlive the component. */
    FilmStripComponent (std::atomic<float>& displayedValue, float stripOpacity);

    void paint (juce::Graphics& g) override;

    /** Repaints the whole component. */
    void timerCallback() override;

    /** The film strip; null until the owner assigns it. */
    juce::Image stripImage;

    /** The number of frames in stripImage, assigned together with it. */
    std::size_t frameCount = 1;

private:
    std::atomic<float>& displayedValue;
    float stripOpacity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripComponent)
};

#pragma once

#include "processor/PluginProcessor.h"
#include "ui/components/FilmStripComponent.h"

/** The needle level meter: one level record shown on the VU meter strip.

    The needle strip (60 frames) fills the meter and repaints itself every 50 ms; the frame is
    min (59, truncation of 60 x meterValue). The meter itself draws nothing.
*/
class MeterComponent : public juce::Component, public juce::Timer
{
public:
    /** The record belongs to the processor, which outlives the meter. */
    explicit MeterComponent (GuipluginAudioProcessor::Level& level);

    /** Gives the needle strip the whole meter. */
    void resized() override;

    /** Nothing to do: the strip repaints on its own timer. */
    void timerCallback() override {}

    const FilmStripComponent& getNeedleStrip() const noexcept { return needleStrip; }

private:
    GuipluginAudioProcessor::Level& level;
    FilmStripComponent needleStrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeterComponent)
};

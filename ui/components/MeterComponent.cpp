/*
 * Connects a needle strip to a level record; once the constructor has configured it, the strip
 * runs without the meter.
 */
#include "ui/components/MeterComponent.h"

#include "ui/Artwork.h"

namespace
{
constexpr int needleFrames = 60;
constexpr int repaintIntervalMs = 50;
} // namespace

// The level reference must be initialised before needleStrip, which binds to its meterValue.
MeterComponent::MeterComponent (GuipluginAudioProcessor::Level& levelToShow)
    : level (levelToShow)
    , needleStrip (level.meterValue, 1.0f)
{
    needleStrip.stripImage = Artwork::vuMeter();
    needleStrip.frameCount = needleFrames;
    needleStrip.startTimer (repaintIntervalMs);
    addAndMakeVisible (needleStrip);
    startTimer (repaintIntervalMs);
}

void MeterComponent::resized()
{
    needleStrip.setBounds (0, 0, getWidth(), getHeight());
}

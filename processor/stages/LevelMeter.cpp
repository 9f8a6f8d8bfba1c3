#include "LevelMeter.h"

void LevelMeter::feed (const juce::AudioBuffer<float>& buffer,
                       std::atomic<float>& left,
                       std::atomic<float>& right) noexcept
{
    const auto n = buffer.getNumSamples();
    const auto channels = buffer.getNumChannels();
    auto rmsLeft = 0.0f;
    auto rmsRight = 0.0f;

    if (n > 0 && channels > 0 && !buffer.hasBeenCleared())
    {
        rmsLeft = buffer.getRMSLevel (0, 0, n);
        rmsRight = channels >= 2 ? buffer.getRMSLevel (1, 0, n) : rmsLeft;
    }

    smoothedLevelLeft = smooth (smoothedLevelLeft, rmsLeft);
    smoothedLevelRight = smooth (smoothedLevelRight, rmsRight);

    left.exchange (meterScale * smoothedLevelLeft);
    right.exchange (meterScale * smoothedLevelRight);
}

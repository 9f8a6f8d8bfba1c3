/*
 * Checks how a level picks one frame out of a vertical strip of pictures and how that frame is
 * drawn. The rule is tested first as plain arithmetic, then through a component that follows an
 * atomic value, and last through the meter built around such a component. The synthetic strips
 * carry the frame number in their red channel, so a wrong frame gives wrong pixels. The drawing
 * tests set the value, render off screen and compare with pixels taken from the strip.
 */
#include "tests/support/UiTestHelpers.h"

#include "processor/PluginProcessor.h"
#include "ui/Artwork.h"
#include "ui/components/FilmStripComponent.h"
#include "ui/components/MeterComponent.h"
#include "ui/lookandfeel/FrameRules.h"

#include <cmath>
#include <limits>

namespace
{
using ui_testing::numberedStrip;

// The frame is value x frames with the fraction dropped, held between 0 and the smaller of frames
// - 1 and 60. NaN and infinity are listed because C++ leaves their direct conversion to an integer
// undefined; the rule must still give 0 for them.
TEST (FilmStripFrame, TruncatesClampsAndNeverPassesFrameSixty)
{
    struct Case
    {
        float value;
        std::size_t frames;
        int expected;
    };

    const Case cases[] = {
        {-0.5f, 60, 0},
        {-std::numeric_limits<float>::infinity(), 60, 0},
        {std::numeric_limits<float>::quiet_NaN(), 60, 0},
        {0.0f, 60, 0},
        {0.0166f, 60, 0}, // 0.996 truncates to 0
        {0.0167f, 60, 1},
        {0.5f, 60, 30},
        {0.999f, 60, 59},
        {1.0f, 60, 59},
        {3.89f, 60, 59},
        {1.0e30f, 60, 59},
        {0.5f, 4, 2},
        {1.0f, 1, 0},
        {0.4f, 130, 52},  // more than 61 frames: below the cap the rule is unchanged
        {0.47f, 130, 60}, // 61.1
        {0.5f, 130, 60},
        {1.0f, 130, 60},
        {1.0f, 61, 60},
    };

    for (const auto& c : cases)
        EXPECT_EQ (FrameRules::filmStripFrame (c.value, c.frames), c.expected)
            << c.value << " of " << c.frames;
}

class FilmStrip : public ::testing::Test
{
protected:
    std::atomic<float> value{0.0f};
};

TEST_F (FilmStrip, DrawsExactlyTheFrameOfTheValue)
{
    const auto strip = numberedStrip (130, 5, 3);
    FilmStripComponent component (value, 1.0f);
    component.stripImage = strip;
    component.frameCount = 130;
    component.setSize (5, 3);

    // With 130 frames, 0.2 gives frame 26, while 0.5 gives 65, which the cap brings down to 60.
    for (auto [v, frame] : {std::pair{-1.0f, 0}, {0.2f, 26}, {0.5f, 60}, {2.0f, 60}})
    {
        value = v;
        const auto drawn = ui_testing::render (component);
        const auto expected =
            strip.getClippedImage ({0, frame * 3, 5, 3}).convertedToFormat (juce::Image::ARGB);
        EXPECT_EQ (ui_testing::differences (drawn, expected), "") << "value " << v;
    }
}

TEST_F (FilmStrip, StretchesTheFrameOverItsBoundsAtItsOpacity)
{
    const auto strip = numberedStrip (60, 4, 4);
    FilmStripComponent component (value, 0.5f);
    component.stripImage = strip;
    component.frameCount = 60;
    component.setSize (12, 20);
    value = 0.999f;

    juce::Image expected (juce::Image::ARGB, 12, 20, true);
    {
        juce::Graphics g (expected);
        // Nearest-pixel sampling keeps neighbouring colours unmixed when the 4 x 4 frame grows to
        // 12 x 20, so the images can be compared exactly.
        g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
        g.setOpacity (0.5f);
        g.drawImage (strip, 0, 0, 12, 20, 0, 59 * 4, 4, 4);
    }

    const auto drawn = ui_testing::render (component);
    EXPECT_EQ (ui_testing::differences (drawn, expected), "");
    // Half of 255 is about 128. JUCE returns the colour with alpha divided out, so red still reads
    // about 59; the tolerances absorb 8-bit rounding.
    EXPECT_NEAR (drawn.getPixelAt (6, 10).getAlpha(), 128, 3);
    EXPECT_NEAR (drawn.getPixelAt (6, 10).getRed(), 59, 1); // the last frame
}

TEST_F (FilmStrip, WithoutAStripDrawsNothing)
{
    FilmStripComponent component (value, 1.0f);
    component.setSize (30, 30);
    value = 0.5f;
    EXPECT_TRUE (ui_testing::isBlank (ui_testing::render (component)));

    component.stripImage = numberedStrip (4, 2, 2);
    component.frameCount = 0;
    EXPECT_TRUE (ui_testing::isBlank (ui_testing::render (component)));
}

//==============================================================================
TEST (Meter, ShowsTheNeedleFrameOfTheSmoothedLevel)
{
    const auto strip = Artwork::vuMeter();
    if (strip.isNull())
        GTEST_SKIP() << "no meter artwork embedded";

    // These checks are fatal because the clip rectangles below rely on 60 frames of 523 rows,
    // 31380 in total.
    ASSERT_EQ (strip.getWidth(), 677);
    ASSERT_EQ (strip.getHeight(), 31380);

    GuipluginAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setSize (677, 523);

    // meterValue is 5.5 x the smoothed RMS.
    for (auto [rms, frame] : {std::pair{0.0f, 0}, {0.05f, 16}, {0.1f, 33}, {0.7071f, 59}})
    {
        // An rms of 0.05 gives 0.275, and 0.275 x 60 = 16.5 shows frame 16; 0.7071 gives about
        // 3.89 and stays on frame 59.
        level.meterValue = 5.5f * rms;
        const auto drawn = ui_testing::render (meter);
        const auto expected =
            strip.getClippedImage ({0, frame * 523, 677, 523}).convertedToFormat (juce::Image::ARGB);
        EXPECT_EQ (ui_testing::differences (drawn, expected), "") << "rms " << rms;
    }
}

TEST (Meter, TheNeedleStripFillsTheMeterAndRepaintsEveryFiftyMilliseconds)
{
    GuipluginAudioProcessor::Level level;
    MeterComponent meter (level);
    meter.setBounds (10, 20, 150, 116);

    const auto& strip = meter.getNeedleStrip();
    // A child's bounds are relative to its parent, so the meter's offset of 10, 20 must not appear
    // here.
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 0, 150, 116));
    EXPECT_TRUE (strip.isVisible());
    EXPECT_EQ (strip.getParentComponent(), &meter);
    EXPECT_EQ (strip.getTimerInterval(), 50);
    EXPECT_EQ (strip.frameCount, 60u);

    meter.setSize (300, 232);
    EXPECT_EQ (strip.getBounds(), juce::Rectangle<int> (0, 0, 300, 232));
}
} // namespace

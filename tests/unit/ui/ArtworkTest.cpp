/*
 * Checks the pictures and the typeface built into the plugin: that they load, have the size and
 * frame count the drawing code relies on, and show what their names promise. Animated pictures are
 * vertical strips of equally high frames, so frame n begins at row n times the frame height. The
 * pixel tests read single points or count bright pixels in such a frame.
 */
#include <gtest/gtest.h>

#include "ui/Artwork.h"

namespace
{
// Loads every entry twice: the first image is measured, the second must share its pixel data.
TEST (Artwork, EveryPictureHasItsCatalogueGeometry)
{
    struct Entry
    {
        const char* name;
        juce::Image (*load)();
        int width, height, frames;
    };

    const Entry catalogue[] = {
        {"background", Artwork::background, 3714, 1500, 1},
        {"pointer knob", Artwork::knobPointer, 463, 29340, 60},
        {"round knob", Artwork::knobRound, 377, 22140, 60},
        {"tape slider", Artwork::tapeSlider, 729, 772, 4},
        {"tone selector", Artwork::toneSelector, 480, 1580, 4},
        {"two-sided ring", Artwork::ringBipolar, 64, 8320, 130},
        {"shrinking ring", Artwork::ringShrink, 64, 3840, 60},
        {"growing ring", Artwork::ringGrow, 64, 3840, 60},
        {"VU meter", Artwork::vuMeter, 677, 31380, 60},
        {"save icon", Artwork::iconSave, 60, 120, 2},
        {"delete icon", Artwork::iconDelete, 60, 120, 2},
        {"previous icon", Artwork::iconPrevious, 60, 120, 2},
        {"next icon", Artwork::iconNext, 60, 120, 2},
        {"ultra lamp", Artwork::lampUltra, 99, 202, 2},
        {"power lamp", Artwork::lampPower, 1024, 2048, 2},
    };

    for (const auto& e : catalogue)
    {
        const auto image = e.load();
        ASSERT_TRUE (image.isValid()) << e.name;
        EXPECT_EQ (image.getWidth(), e.width) << e.name;
        EXPECT_EQ (image.getHeight(), e.height) << e.name;
        // A strip must divide evenly or later frames drift: 29340 rows in 60 frames give 489 each.
        EXPECT_EQ (image.getHeight() % e.frames, 0) << e.name;

        // Decoded once: a second owner shares the cached pixels.
        EXPECT_EQ (e.load().getPixelData(), image.getPixelData()) << e.name;
    }
}

TEST (Artwork, TheGrowingAndShrinkingRingsAreNotSwapped)
{
    // Frame 0 of the growing ring is unlit, frame 0 of the shrinking ring fully lit.
    auto litPixels = [] (const juce::Image& strip, int frame)
    {
        // Counts pixels brighter than 0.6 in one 64 by 64 frame. Frame 58 covers rows 3712 to 3775
        // of the 3840.
        int lit = 0;
        for (int y = frame * 64; y < frame * 64 + 64; ++y)
            for (int x = 0; x < 64; ++x)
                if (strip.getPixelAt (x, y).getBrightness() > 0.6f)
                    ++lit;
        return lit;
    };

    const auto grow = Artwork::ringGrow(), shrink = Artwork::ringShrink();
    EXPECT_GT (litPixels (grow, 58), litPixels (grow, 0));
    EXPECT_GT (litPixels (shrink, 0), litPixels (shrink, 58));
}

TEST (Artwork, BackgroundCoversTheDesignSpaceOpaquely)
{
    const auto image = Artwork::background();
    EXPECT_EQ (image.getBounds(), juce::Rectangle<int> (0, 0, 3714, 1500));
    // Tests two opposite corners; the last pixel is one less than the size in both directions.
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0xff);
    EXPECT_EQ (image.getPixelAt (3713, 1499).getAlpha(), 0xff);
}

TEST (Artwork, KnobFramesLetTheBackgroundShowAroundThem)
{
    const auto image = Artwork::knobPointer();
    ASSERT_TRUE (image.hasAlphaChannel());
    // 29340 / 60 is 489, so frame 59 begins at row 28851. Its left corner must be transparent and
    // its centre opaque, as in frame 0.
    const int frameHeight = image.getHeight() / 60;
    for (int frame : {0, 59})
    {
        EXPECT_EQ (image.getPixelAt (0, frame * frameHeight).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (image.getWidth() / 2, frame * frameHeight + frameHeight / 2).getAlpha(),
                   0xff);
    }
}

TEST (Artwork, AnUnknownFileIsANullImage)
{
    EXPECT_TRUE (Artwork::fromFile ("no_such_picture.png").isNull());
}

TEST (Artwork, TheEmbeddedTypefaceLoads)
{
    const auto font = Artwork::typefaceData();
    ASSERT_NE (font.data, nullptr);
    // A lower bound only, so that an empty or cut-off resource fails while a new font file may
    // differ in size.
    EXPECT_GT (font.size, 10000u);

    const auto typeface = Artwork::createTypeface();
    ASSERT_NE (typeface, nullptr);
    EXPECT_EQ (typeface->getName(), "Manrope");
    EXPECT_GT (juce::Font (typeface).withHeight (64.0f).getStringWidthFloat ("Default"), 100.0f);

    // Lays out real text: seven letters must give seven glyphs, and their joint outline must cover
    // some area.
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (juce::Font (typeface).withHeight (64.0f), "Varlomo", 0.0f, 0.0f);
    ASSERT_EQ (glyphs.getNumGlyphs(), 7);
    EXPECT_FALSE (glyphs.getBoundingBox (0, -1, true).isEmpty());
}
} // namespace

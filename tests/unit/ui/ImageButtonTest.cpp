/*
 * Checks which half of a two-frame picture a button paints, and where. One button follows the
 * pressed flag and fills just its upper half; the other follows its toggle state and fills its
 * whole area. Both are painted into a transparent image with hover and press passed in as
 * arguments, so no mouse events are needed. The result is compared with a frame cut from a
 * numbered strip, and a button without a picture must leave the image blank.
 */
#include "tests/support/UiTestHelpers.h"

#include "ui/Artwork.h"
#include "ui/components/RetroCircuitSimpleButton.h"
#include "ui/components/Retrotogglebutton.h"

namespace
{
using ui_testing::differences;
using ui_testing::numberedStrip;

// Two 6 x 5 frames: red 0 is the upper (resting or dark) picture, red 1 the lower one.
constexpr int frameWidth = 6, frameHeight = 5;

// A template rather than a function taking juce::Button, because paintButton is protected in that
// base class and can be called here only through the concrete type. The image starts fully
// transparent, so areas the button leaves alone can be found with isBlank.
template <typename ImageButton>
juce::Image paintButton (ImageButton& button, bool highlighted, bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
    button.paintButton (g, highlighted, down);
    return image;
}

// Frame 1 starts at row 5. The conversion gives the cut-out the same ARGB format as the painted
// image it is compared with.
juce::Image frameOf (const juce::Image& strip, int frame)
{
    return strip.getClippedImage ({0, frame * frameHeight, frameWidth, frameHeight})
        .convertedToFormat (juce::Image::ARGB);
}

TEST (RetroCircuitSimpleButton, ShowsTheLowerFrameOnlyWhilePressedAlwaysInTheUpperHalf)
{
    const auto strip = numberedStrip (2, frameWidth, frameHeight);
    RetroCircuitSimpleButton button ("Save Button");
    EXPECT_EQ (button.getName(), "Save Button");
    button.buttonImage = strip;
    // Twice the frame height, so that a picture stretched over the whole button would spill into
    // the lower half and fail the blank check below.
    button.setSize (frameWidth, 2 * frameHeight);

    struct Case
    {
        bool highlighted, down;
        int frame;
    };

    for (auto c : {Case{false, false, 0}, Case{true, false, 0}, Case{false, true, 1}, Case{true, true, 1}})
    {
        const auto drawn = paintButton (button, c.highlighted, c.down);
        EXPECT_EQ (
            differences (
                drawn.getClippedImage ({0, 0, frameWidth, frameHeight}).convertedToFormat (juce::Image::ARGB),
                frameOf (strip, c.frame)),
            "")
            << "highlighted " << c.highlighted << ", down " << c.down;
        EXPECT_TRUE (ui_testing::isBlank (drawn.getClippedImage ({0, frameHeight, frameWidth, frameHeight})));
    }

    // Toggling does not concern a momentary button.
    button.setToggleState (true, juce::dontSendNotification);
    // The toggle is on but the button is not pressed, so frame 0 is still expected; a draw that
    // followed the toggle state would show frame 1.
    EXPECT_EQ (differences (paintButton (button, false, false)
                                .getClippedImage ({0, 0, frameWidth, frameHeight})
                                .convertedToFormat (juce::Image::ARGB),
                            frameOf (strip, 0)),
               "");
}

TEST (Retrotogglebutton, ShowsTheLitFrameExactlyWhileOnOverTheWholeButton)
{
    const auto strip = numberedStrip (2, frameWidth, frameHeight);
    Retrotogglebutton button ("powerButton");
    EXPECT_EQ (button.getName(), "powerButton");
    button.buttonImage = strip;
    button.setSize (frameWidth, frameHeight);

    for (bool on : {false, true})
    {
        button.setToggleState (on, juce::dontSendNotification);

        // Hover and press are run through all four combinations for each toggle state, and none of
        // them may change the frame.
        for (bool highlighted : {false, true})
            for (bool down : {false, true})
                EXPECT_EQ (differences (paintButton (button, highlighted, down), frameOf (strip, on ? 1 : 0)),
                           "")
                    << "on " << on << ", highlighted " << highlighted << ", down " << down;
    }

    // Stretched over a larger button, the frame still fills it to the bottom row.
    button.setSize (3 * frameWidth, 4 * frameHeight);
    button.setToggleState (true, juce::dontSendNotification);
    const auto stretched = paintButton (button, false, false);
    // The 6 x 5 lit frame, which starts at row 5 of the strip, is scaled to 18 x 20. The pixel
    // read afterwards, at 9, 10, lies in the middle and must carry red 1.
    EXPECT_EQ (
        differences (stretched,
                     ui_testing::drawnLike (
                         strip, {0, frameHeight, frameWidth, frameHeight}, 3 * frameWidth, 4 * frameHeight)),
        "");
    EXPECT_EQ (stretched.getPixelAt (3 * frameWidth / 2, 4 * frameHeight / 2).getRed(), 1);
}

TEST (ImageButtons, WithoutAnImageDrawNothing)
{
    RetroCircuitSimpleButton simple ("Delete Button");
    Retrotogglebutton toggle ("ultraButton");
    simple.setSize (20, 40);
    toggle.setSize (20, 20);
    toggle.setToggleState (true, juce::dontSendNotification);

    // Pressed and toggled on are the states that would select the lower frame, so the missing
    // image is tested there as well as through the normal component rendering below.
    EXPECT_TRUE (ui_testing::isBlank (paintButton (simple, true, true)));
    EXPECT_TRUE (ui_testing::isBlank (paintButton (toggle, true, true)));
    EXPECT_TRUE (ui_testing::isBlank (ui_testing::render (simple)));
}
} // namespace

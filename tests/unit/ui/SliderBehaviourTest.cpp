#include "tests/support/UiTestHelpers.h"

#include "ui/components/CustomDragSlider.h"
#include "ui/components/FadeingPopupSlider.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace
{
using ui_testing::mouseEvent;

/** Counts the gestures a slider announces. */
struct GestureCounter : juce::Slider::Listener
{
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { ++starts; }
    void sliderDragEnded (juce::Slider*) override { ++ends; }
    int starts = 0, ends = 0;
};

/** The tape selector: range 1 to 4 in steps of 1, at position 1. */
class TapeSelector : public ::testing::Test
{
protected:
    TapeSelector()
    {
        slider.setRange (1.0, 4.0, 1.0);
        slider.setValue (1.0, juce::dontSendNotification);
        slider.setSize (300, 100);
        slider.addListener (&gestures);
    }

    /** Presses at `from`, moves through `path` and returns the value after each step. */
    std::vector<double> drag (juce::Point<float> from, std::initializer_list<juce::Point<float>> path)
    {
        std::vector<double> values;
        slider.mouseDown (mouseEvent (slider, from, from));

        for (auto p : path)
        {
            slider.mouseDrag (mouseEvent (slider, p, from));
            values.push_back (slider.getValue());
        }

        slider.mouseUp (mouseEvent (slider, *std::prev (path.end()), from));
        return values;
    }

    CustomDragSlider slider{"tapeKnob"};
    GestureCounter gestures;
};

TEST_F (TapeSelector, SevenHundredUnitsToTheRightCoverTheWholeRange)
{
    EXPECT_EQ (slider.getName(), "tapeKnob");
    const juce::Point<float> start{150.0f, 50.0f};

    // 1 + dx x 3 / 700, limited to 1 .. 4, snapped to whole positions.
    EXPECT_EQ (drag (start, {{150.0f + 700.0f, 50.0f}}).back(), 4.0);

    slider.setValue (1.0);
    EXPECT_EQ (drag (start, {{150.0f + 2000.0f, 50.0f}}).back(), 4.0);

    slider.setValue (1.0);
    EXPECT_EQ (drag (start, {{150.0f + 300.0f, 50.0f}}).back(), 2.0); // 2.29

    slider.setValue (1.0);
    EXPECT_EQ (drag (start, {{150.0f + 400.0f, 50.0f}}).back(), 3.0); // 2.71

    slider.setValue (1.0);
    EXPECT_EQ (drag (start, {{150.0f - 500.0f, 50.0f}}).back(), 1.0);

    slider.setValue (4.0);
    EXPECT_EQ (drag (start, {{150.0f - 470.0f, 50.0f}}).back(), 2.0); // 4 - 2.01
}

TEST_F (TapeSelector, VerticalMovementIsIgnored)
{
    slider.setValue (2.0);
    const juce::Point<float> start{10.0f, 10.0f};
    EXPECT_EQ (drag (start, {{10.0f, 900.0f}, {10.0f, -900.0f}}), (std::vector<double>{2.0, 2.0}));

    // A diagonal drag counts only its horizontal part.
    slider.setValue (2.0);
    EXPECT_EQ (drag (start, {{10.0f + 240.0f, 700.0f}}).back(), 3.0); // 2 + 1.03
}

TEST_F (TapeSelector, TheValueDependsOnlyOnTheDistanceFromTheMouseDownPoint)
{
    const juce::Point<float> start{100.0f, 50.0f};

    // Past the right end and back, and past the left end and back: only the last point counts.
    const auto values = drag (start, {{900.0f, 50.0f}, {-400.0f, 10.0f}, {100.0f + 300.0f, 80.0f}});
    EXPECT_EQ (values, (std::vector<double>{4.0, 1.0, 2.0}));

    // Each mouse-down starts from the value reached so far.
    EXPECT_EQ (drag ({0.0f, 0.0f}, {{300.0f, 0.0f}}).back(), 3.0);
}

TEST_F (TapeSelector, DraggingStartsNoGestureOfItsOwn)
{
    drag ({0.0f, 0.0f}, {{350.0f, 0.0f}});
    EXPECT_EQ (slider.getValue(), 3.0);
    EXPECT_EQ (gestures.starts, 0);
    EXPECT_EQ (gestures.ends, 0);
}

TEST (CustomDragSliderRule, ScalesTheDistanceByTheRange)
{
    EXPECT_DOUBLE_EQ (CustomDragSlider::dragValue (0.0, 10.0f, 360.0f, 0.0, 100.0), 50.0);
    EXPECT_DOUBLE_EQ (CustomDragSlider::dragValue (-12.0, 0.0f, 70.0f, -12.0, 12.0), -9.6);
    EXPECT_DOUBLE_EQ (CustomDragSlider::dragValue (0.0, 0.0f, -71.0f, -12.0, 12.0), -2.4342857142857142);
    EXPECT_DOUBLE_EQ (CustomDragSlider::dragValue (11.0, 0.0f, 700.0f, -12.0, 12.0), 12.0);
}

//==============================================================================
/** A window with a knob inside a scaled panel, as the editor shows its controls. */
class PopupKnob : public ::testing::Test
{
protected:
    PopupKnob()
    {
        window.setSize (800, 600);
        window.addAndMakeVisible (panel);
        panel.setBounds (0, 0, 1600, 1200);
        panel.setTransform (juce::AffineTransform::scale (0.5f));
        panel.addAndMakeVisible (knob);
        knob.setBounds (600, 200, 100, 100);
        knob.setRange (-12.0, 12.0, 0.01);
        knob.setTextValueSuffix (" dB");
    }

    juce::Component& popup() { return knob.getNumberPopup(); }
    void enter() { knob.mouseEnter (mouseEvent (knob, {50.0f, 50.0f})); }
    void exit() { knob.mouseExit (mouseEvent (knob, {150.0f, 50.0f})); }

    /** Runs the message loop until the popup's animation is over; returns the time it took. */
    double runUntilAnimationEnds (double timeoutMs = 3000.0)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();

        while (knob.getNumberPopup().fadeAnimator.isAnimating() &&
               juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        return juce::Time::getMillisecondCounterHiRes() - start;
    }

    juce::Component window, panel;
    FadeinPopupSlider knob{juce::Slider::LinearHorizontal, juce::Slider::TextBoxBelow};
};

TEST_F (PopupKnob, IsARotaryKnobWithoutTextBoxWhateverItIsAskedFor)
{
    EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_FALSE (popup().isVisible());
    EXPECT_EQ (popup().getParentComponent(), nullptr);
}

TEST_F (PopupKnob, TheBubbleAppearsLeftOfTheKnobWhereItIsShownAtAFixedSize)
{
    enter();
    ASSERT_EQ (popup().getParentComponent(), &window);

    int contentWidth = 0, contentHeight = 0;
    knob.getNumberPopup().getContentSize (contentWidth, contentHeight);
    EXPECT_EQ (contentWidth, 69);
    EXPECT_EQ (contentHeight, 25);

    // The knob is shown at (300, 100, 50, 50) in the window.
    const auto shownKnob = window.getLocalArea (&knob, knob.getLocalBounds());
    ASSERT_EQ (shownKnob, juce::Rectangle<int> (300, 100, 50, 50));
    const auto bubble = popup().getBounds();
    // The content sits within the bubble's margin; its right end is left of the knob, close to it.
    const auto margin = (bubble.getHeight() - contentHeight) / 2;
    EXPECT_EQ (bubble.getWidth() - contentWidth, 2 * margin);
    const auto contentRight = bubble.getX() + margin + contentWidth;
    EXPECT_LT (contentRight, shownKnob.getX());
    EXPECT_GT (contentRight, shownKnob.getX() - 20);
    EXPECT_EQ (bubble.getCentreY(), shownKnob.getCentreY());

    // The same bubble size at another window scale.
    exit();
    panel.setTransform (juce::AffineTransform::scale (1.5f));
    enter();
    EXPECT_EQ (popup().getBounds().getWidth(), bubble.getWidth());
    EXPECT_EQ (popup().getBounds().getHeight(), bubble.getHeight());
    EXPECT_EQ (popup().getBounds().getCentreY(), 375);
    EXPECT_LT (popup().getBounds().getX() + margin + contentWidth, 900);
}

TEST_F (PopupKnob, FadesInOverTwoHundredMillisecondsAndIsNotRestartedWhenFullyShown)
{
    enter();
    EXPECT_TRUE (popup().isVisible());
    EXPECT_EQ (popup().getAlpha(), 0.0f);
    ASSERT_TRUE (knob.getNumberPopup().fadeAnimator.isAnimating (&popup()));

    // The animation cannot end before its 200 ms; a generous bound above catches a slow fade.
    const auto took = runUntilAnimationEnds();
    EXPECT_GE (took, 195.0);
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (popup().getAlpha(), 1.0f);

    enter();
    EXPECT_FALSE (knob.getNumberPopup().fadeAnimator.isAnimating());
    EXPECT_EQ (popup().getAlpha(), 1.0f);
    EXPECT_EQ (window.getNumChildComponents(), 2);
}

TEST_F (PopupKnob, LeavingTheKnobTakesTheBubbleOutOfTheWindow)
{
    enter();
    runUntilAnimationEnds();
    exit();
    EXPECT_FALSE (popup().isVisible());
    EXPECT_EQ (popup().getParentComponent(), nullptr);

    runUntilAnimationEnds();
    EXPECT_EQ (window.getNumChildComponents(), 1); // only the panel: no bubble, no snapshot

    // Entering again fades in again.
    enter();
    EXPECT_EQ (popup().getParentComponent(), &window);
    EXPECT_EQ (popup().getAlpha(), 0.0f);
    EXPECT_TRUE (knob.getNumberPopup().fadeAnimator.isAnimating (&popup()));
}

TEST_F (PopupKnob, OnScreenASnapshotFadesOutAndThenNothingRemains)
{
    // Only a window on the desktop is showing, and only a showing bubble fades out.
    if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == 0)
        GTEST_SKIP() << "needs an X display (the test script starts Xvfb)";

    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (knob.isShowing());

    enter();
    runUntilAnimationEnds();
    ASSERT_TRUE (popup().isShowing());
    const auto bubbleArea = popup().getBounds();

    exit();
    EXPECT_FALSE (popup().isVisible());
    EXPECT_EQ (popup().getParentComponent(), nullptr);

    // The snapshot stands in for the bubble, where it was, while it fades.
    ASSERT_EQ (window.getNumChildComponents(), 2);
    auto* snapshot = window.getChildComponent (window.getIndexOfChildComponent (&panel) == 0 ? 1 : 0);
    EXPECT_EQ (snapshot->getBounds(), bubbleArea);
    EXPECT_TRUE (snapshot->isVisible());

    const auto took = runUntilAnimationEnds();
    EXPECT_GE (took, 195.0);
    EXPECT_LT (took, 1500.0);
    EXPECT_EQ (window.getNumChildComponents(), 1);

    window.removeFromDesktop();
}

TEST (PopupKnobLifetime, DestroyingAHoveredKnobTakesItsBubbleAlong)
{
    juce::Component window;
    window.setSize (400, 300);
    auto knob =
        std::make_unique<FadeinPopupSlider> (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
    window.addAndMakeVisible (*knob);
    knob->setBounds (200, 100, 60, 60);

    knob->mouseEnter (mouseEvent (*knob, {30.0f, 30.0f}));
    ASSERT_EQ (window.getNumChildComponents(), 2);

    knob.reset();
    EXPECT_EQ (window.getNumChildComponents(), 0);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // no timer touches the dead bubble
}

TEST_F (PopupKnob, TheNumberFollowsTheKnob)
{
    enter();
    runUntilAnimationEnds();

    auto content = [this]
    {
        juce::Image image (juce::Image::ARGB, 69, 25, true);
        juce::Graphics g (image);
        knob.getNumberPopup().paintContent (g, 69, 25);
        return image;
    };

    knob.setValue (3.0);
    const auto three = content();
    EXPECT_FALSE (ui_testing::isBlank (three));
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "3.00 dB");

    knob.setValue (-11.5);
    EXPECT_NE (ui_testing::differences (content(), three), "");
}
} // namespace

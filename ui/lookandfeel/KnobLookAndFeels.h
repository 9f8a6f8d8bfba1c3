#pragma once

#include "ui/lookandfeel/FrameRules.h"

#include <juce_gui_basics/juce_gui_basics.h>

/** A look-and-feel that draws rotary sliders as one frame of a film strip.

    The frame comes from the slider's value and range through the class's frame rule (the
    sliderPos and angle arguments are not used) and is stretched over the slider's bounds from its
    top-left corner. With a null strip nothing is drawn. A repaint is one image draw.
*/
class FilmStripKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    FilmStripKnobLookAndFeel (juce::Image strip, FrameRules::KnobRule rule);

    void drawRotarySlider (juce::Graphics& g,
                           int x,
                           int y,
                           int width,
                           int height,
                           float sliderPos,
                           float rotaryStartAngle,
                           float rotaryEndAngle,
                           juce::Slider& slider) override;

    const juce::Image& getKnobStrip() const noexcept { return knobStrip; }
    FrameRules::KnobRule getFrameRule() const noexcept { return frameRule; }

private:
    juce::Image knobStrip;
    FrameRules::KnobRule frameRule;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmStripKnobLookAndFeel)
};

/** The pointer knob (60 frames, k = ceiling (59 p)): Bias and Enhancer. */
class CustomLookAndFeelA : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{60, 59, false};
    CustomLookAndFeelA();
};

/** The slider cap on the tape track (4 frames, k = ceiling (3 p)). */
class CustomLookAndFeelB : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{4, 3, false};
    CustomLookAndFeelB();
};

/** The round knob (60 frames, k = ceiling (59 p)): Output, Headroom and the spatial effect. */
class CustomLookAndFeelC : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{60, 59, false};
    CustomLookAndFeelC();
};

/** The four-position tone selector (4 frames, k = ceiling (3 p)). */
class CustomLookAndFeelD : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{4, 3, false};
    CustomLookAndFeelD();
};

/** The growing ring of the high-pass filter (60 frames, k = ceiling (58 p); frame 59 is never shown). */
class CustomLookAndFeelKn : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{60, 58, false};
    CustomLookAndFeelKn();
};

/** The shrinking ring of the low-pass filter (60 frames, k = ceiling (58 p); frame 59 is never shown). */
class CustomLookAndFeelREV : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{60, 58, false};
    CustomLookAndFeelREV();
};

/** The two-sided ring of the two trims (130 frames, k = ceiling (128 p)): the minimum shows frame
    64, the centre frame 0, values above the centre frames 65 to 128; frame 129 is never shown.
*/
class CustomLookAndFeelBI : public FilmStripKnobLookAndFeel
{
public:
    static constexpr FrameRules::KnobRule rule{130, 128, true};
    CustomLookAndFeelBI();
};

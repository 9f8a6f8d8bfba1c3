/*
 * Draws rotary sliders from film strips. The base class does all the painting; each derived class
 * only supplies its artwork and frame rule through its constructor.
 */
#include "ui/lookandfeel/KnobLookAndFeels.h"

#include "ui/Artwork.h"

FilmStripKnobLookAndFeel::FilmStripKnobLookAndFeel (juce::Image strip, FrameRules::KnobRule rule)
    : knobStrip (std::move (strip))
    , frameRule (rule)
{
}

void FilmStripKnobLookAndFeel::drawRotarySlider (
    juce::Graphics& g, int, int, int width, int height, float, float, float, juce::Slider& slider)
{
    if (knobStrip.isNull())
        return;

    // Reads the value instead of the passed slider position, so the frame follows the value
    // linearly even if the slider has a skew factor.
    const auto frame =
        FrameRules::knobFrame (slider.getValue(), slider.getMinimum(), slider.getMaximum(), frameRule);
    const auto source =
        FrameRules::knobSource (knobStrip.getWidth(), knobStrip.getHeight(), frame, frameRule.frames);

    FrameRules::drawFrame (g, knobStrip, source, width, height);
}

// The rule is a static constant, so it can be passed to the base constructor before this object's
// own part exists. The classes below rely on the same.
CustomLookAndFeelA::CustomLookAndFeelA()
    : FilmStripKnobLookAndFeel (Artwork::knobPointer(), rule)
{
}
CustomLookAndFeelB::CustomLookAndFeelB()
    : FilmStripKnobLookAndFeel (Artwork::tapeSlider(), rule)
{
}
CustomLookAndFeelC::CustomLookAndFeelC()
    : FilmStripKnobLookAndFeel (Artwork::knobRound(), rule)
{
}
CustomLookAndFeelD::CustomLookAndFeelD()
    : FilmStripKnobLookAndFeel (Artwork::toneSelector(), rule)
{
}
CustomLookAndFeelKn::CustomLookAndFeelKn()
    : FilmStripKnobLookAndFeel (Artwork::ringGrow(), rule)
{
}
CustomLookAndFeelREV::CustomLookAndFeelREV()
    : FilmStripKnobLookAndFeel (Artwork::ringShrink(), rule)
{
}
CustomLookAndFeelBI::CustomLookAndFeelBI()
    : FilmStripKnobLookAndFeel (Artwork::ringBipolar(), rule)
{
}

/*
 * Sizes and paints tooltips. The bounds are measured with a larger font than the one used for
 * drawing, so the text has room to spare inside its box.
 */
#include "ui/lookandfeel/CustomLookAndFeelTT.h"

#include <cmath>

namespace
{
constexpr float measureHeight = 80.0f;
constexpr float textHeight = 60.0f;
constexpr int maximumTextWidth = 10755;
constexpr float maximumWrappedHeight = 180.0f;
constexpr int margin = 20;
} // namespace

juce::Rectangle<int> CustomLookAndFeelTT::getTooltipBounds (const juce::String& tipText,
                                                            juce::Point<int> screenPos,
                                                            juce::Rectangle<int>)
{
    const juce::Font font (measureHeight, juce::Font::plain);
    // The cap also selects the branch below: any text at or over the limit ends up exactly equal
    // to it and is laid out with word wrap.
    const auto textWidth =
        juce::jmin (maximumTextWidth, (int) std::ceil (font.getStringWidthFloat (tipText)));

    int width = 0, height = 0;

    if (textWidth < maximumTextWidth)
    {
        // Text measuring 300 units wide gives a box of 320 by 100.
        width = textWidth + margin;
        height = (int) (font.getHeight() + (float) margin);
    }
    else
    {
        juce::AttributedString text;
        text.setWordWrap (juce::AttributedString::byWord);
        text.append (tipText, font);

        juce::TextLayout layout;
        layout.createLayout (text, (float) maximumTextWidth);

        width = maximumTextWidth + margin;
        // The cap applies before the margin, so the box is at most 200 high.
        height = (int) juce::jmin (maximumWrappedHeight, layout.getHeight()) + margin;
    }

    return {screenPos.x - 50, screenPos.y + 50, width, height};
}

void CustomLookAndFeelTT::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    g.fillAll (juce::Colour (0xe6000000));

    g.setColour (juce::Colour (0x4cffffff));
    g.drawRoundedRectangle (juce::Rectangle<float> (0.0f, 0.0f, (float) width, (float) height), 5.0f, 1.0f);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (textHeight, juce::Font::plain));
    // Insets of 5 at the sides and 2 above and below keep the text off the outline.
    g.drawFittedText (text, 5, 2, width - 10, height - 4, juce::Justification::centredLeft, 1);
}

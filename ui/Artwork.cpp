/*
 * Finds embedded pictures and the embedded font by their original file names and hands them out as
 * JUCE objects. The named picture functions all go through fromFile(), which searches the resource
 * tables, while createTypeface() builds on the data that typefaceData() finds. A name that is not
 * found gives an empty result instead of an error.
 */
#include "ui/Artwork.h"

#include "VarlomoArtwork.h"
#include "VarlomoFont.h"

#include <cstring>

namespace Artwork
{
juce::Image fromFile (const char* fileName)
{
    for (int i = 0; i < VarlomoArtwork::namedResourceListSize; ++i)
    {
        const auto* original = VarlomoArtwork::originalFilenames[i];

        // The match is exact, including case. The two resource lists run in parallel, so the index
        // of the file name also picks the resource name.
        if (original != nullptr && std::strcmp (original, fileName) == 0)
        {
            int size = 0;

            // The cache recognises a picture by the address of its data, and embedded data stays
            // in place, so a later call can reuse the decoded image.
            if (const auto* data =
                    VarlomoArtwork::getNamedResource (VarlomoArtwork::namedResourceList[i], size))
                return juce::ImageCache::getFromMemory (data, size);
        }
    }

    return {};
}

juce::Image background()
{
    return fromFile ("background.png");
}
juce::Image knobPointer()
{
    return fromFile ("knob_pointer.png");
}
juce::Image knobRound()
{
    return fromFile ("knob_round.png");
}
juce::Image tapeSlider()
{
    return fromFile ("tape_slider.png");
}
juce::Image toneSelector()
{
    return fromFile ("tone_selector.png");
}
juce::Image ringBipolar()
{
    return fromFile ("ring_bipolar.png");
}
juce::Image ringShrink()
{
    return fromFile ("ring_shrink.png");
}
juce::Image ringGrow()
{
    return fromFile ("ring_grow.png");
}
juce::Image vuMeter()
{
    return fromFile ("vu_meter.png");
}
juce::Image iconSave()
{
    return fromFile ("icon_save.png");
}
juce::Image iconDelete()
{
    return fromFile ("icon_delete.png");
}
juce::Image iconPrevious()
{
    return fromFile ("icon_prev.png");
}
juce::Image iconNext()
{
    return fromFile ("icon_next.png");
}
juce::Image lampUltra()
{
    return fromFile ("lamp_ultra.png");
}
juce::Image lampPower()
{
    return fromFile ("lamp_power.png");
}

FontData typefaceData()
{
    for (int i = 0; i < VarlomoFont::namedResourceListSize; ++i)
    {
        int size = 0;

        // The first file ending in .ttf, in upper or lower case, wins.
        if (const auto* data = VarlomoFont::getNamedResource (VarlomoFont::namedResourceList[i], size))
            if (juce::String (VarlomoFont::originalFilenames[i]).endsWithIgnoreCase (".ttf"))
                return {data, (size_t) size};
    }

    return {};
}

juce::Typeface::Ptr createTypeface()
{
    const auto font = typefaceData();

    if (font.data == nullptr)
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (font.data, font.size);
}
} // namespace Artwork

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The images and the typeface embedded in the plug-in, in one place.

    Every function decodes its PNG through juce::ImageCache, so all owners of one picture share a
    single decoded image for as long as any of them holds it. An image that is not embedded (or
    fails to decode) comes back as a null juce::Image; every component that draws one then draws
    nothing.

    | Catalogue | File                 | Pixels      | Frames x frame size  | Used by                     |
    |-----------|----------------------|-------------|----------------------|-----------------------------|
    | 3         | background.png       | 3714 x 1500 | 1                    | editor background           |
    | 6         | knob_pointer.png     | 463 x 29340 | 60 x (463 x 489)     | CustomLookAndFeelA          |
    | 0         | knob_round.png       | 377 x 22140 | 60 x (377 x 369)     | CustomLookAndFeelC          |
    | 2         | tape_slider.png      | 729 x 772   | 4 x (729 x 193)      | CustomLookAndFeelB          |
    | 1         | tone_selector.png    | 480 x 1580  | 4 x (480 x 395)      | CustomLookAndFeelD          |
    | 19        | ring_bipolar.png     | 64 x 8320   | 130 x (64 x 64)      | CustomLookAndFeelBI         |
    | 20        | ring_shrink.png      | 64 x 3840   | 60 x (64 x 64)       | CustomLookAndFeelREV        |
    | 18        | ring_grow.png        | 64 x 3840   | 60 x (64 x 64)       | CustomLookAndFeelKn         |
    | 4         | vu_meter.png         | 677 x 31380 | 60 x (677 x 523)     | MeterComponent              |
    | 23        | icon_save.png        | 60 x 120    | 2 x (60 x 60)        | "Save Button"               |
    | 17        | icon_delete.png      | 60 x 120    | 2 x (60 x 60)        | "Delete Button"             |
    | 21        | icon_prev.png        | 60 x 120    | 2 x (60 x 60)        | "Previous Preset Button"    |
    | 22        | icon_next.png        | 60 x 120    | 2 x (60 x 60)        | "Next Preset Button"        |
    | 24        | lamp_ultra.png       | 99 x 202    | 2 x (99 x 101)       | "ultraButton"               |
    | 5         | lamp_power.png       | 1024 x 2048 | 2 x (1024 x 1024)    | "powerButton"               |
    | 52        | the .ttf file        | -           | -                    | PresetLookAndFeel           |

    Message thread only (juce::ImageCache is not for the audio thread).
*/
namespace Artwork
{
juce::Image background();
juce::Image knobPointer();
juce::Image knobRound();
juce::Image tapeSlider();
juce::Image toneSelector();
juce::Image ringBipolar();
juce::Image ringShrink();
juce::Image ringGrow();
juce::Image vuMeter();
juce::Image iconSave();
juce::Image iconDelete();
juce::Image iconPrevious();
juce::Image iconNext();
juce::Image lampUltra();
juce::Image lampPower();

/** Any embedded image by its file name in resources/artwork ("knob_round.png"); null if there
    is no such file.
*/
juce::Image fromFile (const char* fileName);

/** The embedded TrueType file: data and size in bytes, or nullptr and 0 if none is embedded. */
struct FontData
{
    const void* data = nullptr;
    size_t size = 0;
};

FontData typefaceData();

/** A new typeface made from typefaceData() on every call, or nullptr without an embedded font. */
juce::Typeface::Ptr createTypeface();
} // namespace Artwork

#pragma once

#include "processor/PluginProcessor.h"
#include "ui/PresetBox.h"
#include "ui/components/CustomDragSlider.h"
#include "ui/components/FadeingPopupSlider.h"
#include "ui/components/MeterComponent.h"
#include "ui/components/RetroCircuitSimpleButton.h"
#include "ui/components/Retrotogglebutton.h"
#include "ui/lookandfeel/CustomLookAndFeelTT.h"
#include "ui/lookandfeel/KnobLookAndFeels.h"
#include "ui/lookandfeel/PresetLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

/** The plug-in window: the panel artwork with image-drawn controls laid over it.

    Eleven knobs and selectors and the power and ultra switches are attached to the processor's
    parameters; a needle meter shows the left level record; the save, delete, previous and next
    buttons pass their clicks on to the preset box; changing the ultra switch restarts the
    processor's model-switch sequence.

    Every control has a fixed rectangle in the 3714 x 1500 unit space of the panel background and
    is scaled uniformly with the panel. The window keeps the panel's proportions between
    619 x 250 and 3714 x 1500 while it is resized by its corner or through the constrainer; a
    size imposed from outside in other proportions gets the whole panel scaled to fit and
    centred, the margin filled with the panel's edge colour, and the editor then asks once for
    the proportional size that fits it. The last proportional scale factor is kept under
    "sizeRatio" in a settings file, so that the next window opens at the size the last one had.

    The host owns the editor and may create and destroy it many times during the processor's
    life. Message thread only.
*/
class GuipluginAudioProcessorEditor : public juce::AudioProcessorEditor, private juce::AsyncUpdater
{
public:
    explicit GuipluginAudioProcessorEditor (GuipluginAudioProcessor& p);
    ~GuipluginAudioProcessorEditor() override;

    /** Draws the panel background into the panel's area and the edge colour around it; the
        controls draw themselves on top.
    */
    void paint (juce::Graphics& g) override;

    /** Places every control's design rectangle on the panel's area, stores the scale factor of
        a proportional size, and asks for a proportional size after an imposed one.
    */
    void resized() override;

    //==============================================================================
    /** The size of the panel background, in which every control's rectangle is given. */
    static constexpr int designWidth = 3714;
    static constexpr int designHeight = 1500;
    static constexpr double aspectRatio = 2.476;

    /** The settings key holding the last scale factor, and its value without a settings file. */
    static constexpr const char* sizeRatioKey = "sizeRatio";
    static constexpr double defaultSizeRatio = 0.3;

    /** True when width x height has the panel's proportions to the pixel: the height is less
        than one pixel from the width divided by the aspect ratio. Every size the constrainer
        gives is one, and so is one whose height was truncated rather than rounded.
    */
    static bool isProportional (int width, int height) noexcept;

    /** Where the panel goes in a window of the given size: the whole window when that is
        proportional, otherwise the largest rectangle of the panel's proportions that fits,
        centred on whole pixels.
    */
    static juce::Rectangle<int> panelArea (juce::Rectangle<int> window) noexcept;

    /** The window size a stored scale factor opens at: the width rounded and kept within the
        size limits, the height from the width as the constrainer computes it.
    */
    static juce::Rectangle<int> sizeForRatio (double ratio) noexcept;

    /** The colour the margin around the panel is filled with: the mean of the background's
        outermost pixels.
    */
    static juce::Colour edgeColour();

    /** A control's rectangle in design units. */
    struct DesignRectangle
    {
        const char* control;
        int x, y, width, height;
    };

    /** The class of a slider control. */
    enum class SliderKind
    {
        /** A FadeinPopupSlider without a component name: shows its value in a bubble while the
            mouse is over it.
        */
        popupKnob,
        /** A CustomDragSlider named after its parameter. */
        dragSelector,
        /** A plain juce::Slider named after its parameter. */
        plainSelector
    };

    /** The film strip a slider is drawn with; each is one look-and-feel object of the editor. */
    enum class KnobLook
    {
        pointer,       ///< CustomLookAndFeelA
        tapeCap,       ///< CustomLookAndFeelB
        round,         ///< CustomLookAndFeelC
        toneSelector,  ///< CustomLookAndFeelD
        growingRing,   ///< CustomLookAndFeelKn
        shrinkingRing, ///< CustomLookAndFeelREV
        twoSidedRing   ///< CustomLookAndFeelBI
    };

    /** One knob or selector of the window, attached to the slider parameter its rectangle names. */
    struct SliderControl
    {
        DesignRectangle place;
        SliderKind kind;
        juce::Slider::SliderStyle style;
        KnobLook look;
        /** The text after the value in the popup bubble; nullptr for none. */
        const char* suffix;

        const char* parameterID() const noexcept { return place.control; }
    };

    /** Every knob and selector, in stacking order from the bottom: the one place a slider control
        is described. The editor creates, attaches, places and tears down the sliders from it.
    */
    static const std::vector<SliderControl> sliderControls;

    /** Every scaled control, named by its parameter ID or its button's component name, with
        "presetBox" and "levelMeter" for the other two: the slider controls first, in their order,
        then the ultra switch, the preset box, the four preset buttons, the power switch and the
        meter.
    */
    static const std::vector<DesignRectangle> layout;

    /** The options the machine-wide window settings are stored with: "Varlomo.settings", XML,
        saved 3 s after a change. The framework derives the file's location from them (on Linux
        /var/.Varlomo/); with commonToAllUsers false they give the user's file (~/.Varlomo/).

        With a folder set by setWindowSettingsFolder, the file is that folder's
        "Varlomo.settings" instead.
    */
    static juce::PropertiesFile::Options getWindowSettingsOptions();

    /** The options of the user's own window settings file: those above, not common to all
        users, in the user folder given to setWindowSettingsFolder when there is one.
    */
    static juce::PropertiesFile::Options getUserWindowSettingsOptions();

    /** Puts the settings files of every editor created from now on into folder (the machine-wide
        one) and userFolder (the user's; folder when empty); an empty folder goes back to the
        framework's locations. For tests and tools that must not touch the machine's settings.
    */
    static void setWindowSettingsFolder (const juce::File& folder, const juce::File& userFolder = {});

    /** Replaces the test of whether the machine-wide settings file can be written (by default:
        its folder can be made and the file has write access) for editors created from now on;
        nullptr restores the default. Lets a test play a user who may not write it.
    */
    static void setCommonSettingsWritableCheck (std::function<bool (const juce::File&)> check);

    /** The settings file an editor reads and writes: the machine-wide file when it can be
        written, otherwise only the user's own, which then never falls back on the machine-wide
        one.
    */
    static std::unique_ptr<juce::PropertiesFile> openWindowSettings();

    //==============================================================================
    /** The control attached to a slider parameter (nullptr for any other ID). */
    juce::Slider* getSlider (juce::StringRef parameterID) const noexcept;

    PresetBox& getPresetBox() noexcept { return presetBox; }
    MeterComponent& getLevelMeter() noexcept { return levelMeter; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }
    juce::PropertiesFile& getWindowSettings() noexcept { return *windowSettings; }

private:
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    /** A slider control's component and its attachment, destroyed before the component. */
    struct AttachedSlider
    {
        const SliderControl* control;
        std::unique_ptr<juce::Slider> slider;
        std::unique_ptr<SliderAttachment> attachment;
    };

    FilmStripKnobLookAndFeel& lookAndFeelFor (KnobLook look) noexcept;

    /** The framework's fixed-proportion constrainer, except that an offered size gives the
        largest proportional size inside the offer (the smallest the limits allow when the offer
        is below them), never one that sticks out of it: a container that sets the editor's
        bounds through the constrainer (the standalone window, an LV2 host) shows the whole
        panel even where it cannot follow the editor.
    */
    struct PanelConstrainer : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds,
                          const juce::Rectangle<int>& previousBounds,
                          const juce::Rectangle<int>& limits,
                          bool isStretchingTop,
                          bool isStretchingLeft,
                          bool isStretchingBottom,
                          bool isStretchingRight) override;
    };

    /** Sets the window to the proportional size that fits the size imposed on it. */
    void handleAsyncUpdate() override;

    /** Whether the window is on a screen narrower than itself. */
    bool isWiderThanItsScreen() const;

    /** The imposed size the editor last asked to leave; asked only once per imposed size, so a
        host that insists on it keeps it.
    */
    juce::Rectangle<int> imposedSize;

    juce::Image background;
    juce::Colour marginColour;
    PanelConstrainer panelConstrainer;
    GuipluginAudioProcessor& audioProcessor;

    PresetBox presetBox;

    CustomLookAndFeelBI lookAndFeelBI;
    CustomLookAndFeelREV lookAndFeelREV;
    CustomLookAndFeelKn lookAndFeelKn;
    CustomLookAndFeelA lookAndFeelA;
    CustomLookAndFeelB lookAndFeelB;
    CustomLookAndFeelC lookAndFeelC;
    CustomLookAndFeelD lookAndFeelD;

    juce::TooltipWindow tooltipWindow;
    CustomLookAndFeelTT tooltipLookAndFeel;
    PresetLookAndFeel presetLookAndFeel;

    RetroCircuitSimpleButton saveButton{"Save Button"};
    RetroCircuitSimpleButton deleteButton{"Delete Button"};
    RetroCircuitSimpleButton previousButton{"Previous Preset Button"};
    RetroCircuitSimpleButton nextButton{"Next Preset Button"};

    Retrotogglebutton powerButton{"powerButton"};
    Retrotogglebutton ultraButton{"ultraButton"};

    /** One entry per slider control, in the same order. */
    std::vector<AttachedSlider> sliders;

    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<ButtonAttachment> ultraAttachment;

    MeterComponent levelMeter;

    /** Destroyed first, which writes a sizeRatio still waiting for its save delay. */
    std::unique_ptr<juce::PropertiesFile> windowSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};

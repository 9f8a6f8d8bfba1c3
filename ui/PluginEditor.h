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
#include <memory>
#include <vector>

/** The plug-in window: the panel artwork with image-drawn controls laid over it.

    Eleven knobs and selectors and the power and ultra switches are attached to the processor's
    parameters; a needle meter shows the left level record; the save, delete, previous and next
    buttons pass their clicks on to the preset box; changing the ultra switch restarts the
    processor's model-switch sequence.

    Every control has a fixed rectangle in the 3714 x 1500 unit space of the panel background and
    is scaled uniformly by width / 3714. The window keeps the panel's proportions between
    619 x 250 and 3714 x 1500, and the last scale factor is kept under "sizeRatio" in a settings
    file shared by all instances, so that the next window opens at the size the last one had.

    The host owns the editor and may create and destroy it many times during the processor's
    life. Message thread only.
*/
class GuipluginAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    explicit GuipluginAudioProcessorEditor (GuipluginAudioProcessor& p);
    ~GuipluginAudioProcessorEditor() override;

    /** Draws the panel background over the whole window; the controls draw themselves on top. */
    void paint (juce::Graphics& g) override;

    /** Stores the new scale factor and scales every control's design rectangle by it. */
    void resized() override;

    //==============================================================================
    /** The size of the panel background, in which every control's rectangle is given. */
    static constexpr int designWidth = 3714;
    static constexpr int designHeight = 1500;
    static constexpr double aspectRatio = 2.476;

    /** The settings key holding the last scale factor, and its value without a settings file. */
    static constexpr const char* sizeRatioKey = "sizeRatio";
    static constexpr double defaultSizeRatio = 0.3;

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

    /** The options the window settings are stored with: "Varlomo.settings", XML, saved 3 s after
        a change, machine-wide when that file can be written and the user's otherwise. The
        framework derives the two file locations from them (on Linux /var/.Varlomo/ and
        ~/.Varlomo/).

        With a folder set by setWindowSettingsFolder, both files are that folder's
        "Varlomo.settings" instead.
    */
    static juce::PropertiesFile::Options getWindowSettingsOptions();

    /** Puts the settings file of every editor created from now on into folder; an empty file
        goes back to the framework's locations. For tests and tools that must not touch the
        machine's settings.
    */
    static void setWindowSettingsFolder (const juce::File& folder);

    //==============================================================================
    /** The control attached to a slider parameter (nullptr for any other ID). */
    juce::Slider* getSlider (juce::StringRef parameterID) const noexcept;

    PresetBox& getPresetBox() noexcept { return presetBox; }
    MeterComponent& getLevelMeter() noexcept { return levelMeter; }
    juce::TooltipWindow& getTooltipWindow() noexcept { return tooltipWindow; }
    juce::ApplicationProperties& getWindowSettings() noexcept { return windowSettings; }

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

    /** The machine-wide settings, or the user's when the machine-wide file cannot be saved. */
    juce::PropertiesFile* sizeSettings();

    juce::Image background;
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
    juce::ApplicationProperties windowSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};

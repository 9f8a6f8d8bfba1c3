#pragma once

#include "processor/PluginProcessor.h"
#include "ui/CustomDragSlider.h"
#include "ui/CustomLookAndFeelTT.h"
#include "ui/FadeingPopupSlider.h"
#include "ui/KnobLookAndFeels.h"
#include "ui/MeterComponent.h"
#include "ui/PresetBox.h"
#include "ui/PresetLookAndFeel.h"
#include "ui/RetroCircuitSimpleButton.h"
#include "ui/Retrotogglebutton.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <memory>

/** The plug-in window: the panel artwork with image-drawn controls laid over it.

    Eleven knobs and selectors and the power and ultra switches are attached to the processor's
    parameters; a needle meter shows the left level record; the preset box with its save, delete,
    previous and next buttons drives the preset manager; changing the ultra switch restarts the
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

    /** Every scaled control, named by its parameter ID or its button's component name, with
        "presetBox" and "levelMeter" for the other two.
    */
    static const std::array<DesignRectangle, 19> layout;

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
    void savePreset();
    void deleteSelectedPreset();
    void selectPreviousPreset();
    void selectNextPreset();

    /** The component a layout entry names. */
    juce::Component* findControl (juce::StringRef control) noexcept;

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

    std::unique_ptr<FadeinPopupSlider> driveKnob;
    std::unique_ptr<FadeinPopupSlider> outPKnob;
    std::unique_ptr<FadeinPopupSlider> enhanceKnob;
    std::unique_ptr<FadeinPopupSlider> ceilingKnob;
    std::unique_ptr<FadeinPopupSlider> spatialKnob;
    std::unique_ptr<CustomDragSlider> tapeKnob;
    std::unique_ptr<juce::Slider> toneKnob;
    std::unique_ptr<FadeinPopupSlider> intrimKnob;
    std::unique_ptr<FadeinPopupSlider> outtrimKnob;
    std::unique_ptr<FadeinPopupSlider> lpKnob;
    std::unique_ptr<FadeinPopupSlider> hpKnob;

    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;

    std::unique_ptr<ButtonAttachment> powerAttachment;
    std::unique_ptr<ButtonAttachment> ultraAttachment;

    std::unique_ptr<SliderAttachment> driveAttachment;
    std::unique_ptr<SliderAttachment> outPAttachment;
    std::unique_ptr<SliderAttachment> enhanceAttachment;
    std::unique_ptr<SliderAttachment> ceilingAttachment;
    std::unique_ptr<SliderAttachment> spatialAttachment;
    std::unique_ptr<SliderAttachment> tapeAttachment;
    std::unique_ptr<SliderAttachment> toneAttachment;
    std::unique_ptr<SliderAttachment> intrimAttachment;
    std::unique_ptr<SliderAttachment> outtrimAttachment;
    std::unique_ptr<SliderAttachment> lpAttachment;
    std::unique_ptr<SliderAttachment> hpAttachment;

    MeterComponent levelMeter;

    /** Destroyed first, which writes a sizeRatio still waiting for its save delay. */
    juce::ApplicationProperties windowSettings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuipluginAudioProcessorEditor)
};

#include "ui/PluginEditor.h"

#include "processor/ParameterIds.h"
#include "ui/Artwork.h"

namespace
{
/** Where the window settings go instead of the framework's locations; empty for those. */
juce::File& windowSettingsFolder()
{
    static juce::File folder;
    return folder;
}

constexpr int minimumWidth = 619;
constexpr int minimumHeight = 250;

using Editor = GuipluginAudioProcessorEditor;

// Short names for the table of slider controls.
using Look = Editor::KnobLook;
constexpr auto popup = Editor::SliderKind::popupKnob;
constexpr auto drag = Editor::SliderKind::dragSelector;
constexpr auto plain = Editor::SliderKind::plainSelector;
constexpr auto vertical = juce::Slider::RotaryVerticalDrag;
constexpr auto horizontal = juce::Slider::RotaryHorizontalDrag;
} // namespace

const std::vector<Editor::SliderControl> Editor::sliderControls{
    {{ParameterIds::driveKnob, 1015, 411, 463, 489}, popup, vertical, Look::pointer, nullptr},
    {{ParameterIds::outPKnob, 3206, 615, 188, 184}, popup, vertical, Look::round, " dB"},
    {{ParameterIds::enhanceKnob, 2571, 411, 463, 489}, popup, vertical, Look::pointer, nullptr},
    {{ParameterIds::ceilingKnob, 2087, 465, 377, 369}, popup, vertical, Look::round, " dB"},
    {{ParameterIds::spatialKnob, 1585, 465, 377, 369}, popup, vertical, Look::round, nullptr},
    {{ParameterIds::tapeKnob, 1074, 1125, 729, 193}, drag, horizontal, Look::tapeCap, nullptr},
    {{ParameterIds::toneKnob, 2048, 1059, 480, 395}, plain, vertical, Look::toneSelector, nullptr},
    {{ParameterIds::intrimKnob, 3072, 67, 150, 150}, popup, vertical, Look::twoSidedRing, " dB"},
    {{ParameterIds::outtrimKnob, 3258, 67, 150, 150}, popup, vertical, Look::twoSidedRing, " dB"},
    {{ParameterIds::lpKnob, 2796, 67, 150, 150}, popup, vertical, Look::shrinkingRing, " Hz"},
    {{ParameterIds::hpKnob, 2595, 67, 150, 150}, popup, vertical, Look::growingRing, " Hz"},
};

namespace
{
/** The places of the controls that are not sliders, in the order resized() pairs them with
    their components.
*/
constexpr std::array<Editor::DesignRectangle, 8> otherPlaces{{
    {"ultraButton", 3071, 312, 99, 101},
    {"presetBox", 1053, 5, 800, 250},
    {"Save Button", 2232, 60, 150, 300},
    {"Delete Button", 2356, 60, 150, 300},
    {"Previous Preset Button", 1984, 74, 120, 240},
    {"Next Preset Button", 2056, 74, 120, 240},
    {"powerButton", 216, 1112, 250, 250},
    {"levelMeter", 198, 414, 677, 523},
}};

std::unique_ptr<juce::Slider> makeSlider (const Editor::SliderControl& control)
{
    switch (control.kind)
    {
        case Editor::SliderKind::dragSelector:
            return std::make_unique<CustomDragSlider> (control.parameterID());
        case Editor::SliderKind::plainSelector:
            return std::make_unique<juce::Slider> (control.parameterID());
        case Editor::SliderKind::popupKnob:
            break;
    }

    return std::make_unique<FadeinPopupSlider> (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox);
}
} // namespace

const std::vector<Editor::DesignRectangle> Editor::layout = []
{
    std::vector<DesignRectangle> places;

    for (const auto& control : sliderControls)
        places.push_back (control.place);

    places.insert (places.end(), otherPlaces.begin(), otherPlaces.end());
    return places;
}();

//==============================================================================
GuipluginAudioProcessorEditor::GuipluginAudioProcessorEditor (GuipluginAudioProcessor& p)
    : juce::AudioProcessorEditor (&p)
    , background (Artwork::background())
    , audioProcessor (p)
    , presetBox (*p.presetManager)
    , tooltipWindow (nullptr, 700)
    , levelMeter (p.levelLeft)
{
    tooltipWindow.setMillisecondsBeforeTipAppears (100);
    tooltipWindow.setLookAndFeel (&tooltipLookAndFeel);

    // Knobs and selectors, bottom of the stacking order.
    sliders.reserve (sliderControls.size());

    for (const auto& control : sliderControls)
    {
        auto slider = makeSlider (control);
        addAndMakeVisible (*slider);
        slider->setSliderStyle (control.style);
        slider->setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider->setLookAndFeel (&lookAndFeelFor (control.look));

        if (control.suffix != nullptr)
            slider->setTextValueSuffix (control.suffix);

        sliders.push_back ({&control, std::move (slider), nullptr});
    }

    addAndMakeVisible (presetBox);
    presetBox.setLookAndFeel (&presetLookAndFeel);
    addAndMakeVisible (levelMeter);

    auto setUpIcon =
        [this] (RetroCircuitSimpleButton& button, juce::Image image, std::function<void()> action)
    {
        button.buttonImage = std::move (image);
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
        button.onClick = std::move (action);
        addAndMakeVisible (button);
    };

    setUpIcon (saveButton, Artwork::iconSave(), [this] { presetBox.saveNewPreset(); });
    setUpIcon (deleteButton, Artwork::iconDelete(), [this] { presetBox.deleteSelectedPreset(); });
    setUpIcon (previousButton, Artwork::iconPrevious(), [this] { presetBox.selectPreviousPreset(); });
    setUpIcon (nextButton, Artwork::iconNext(), [this] { presetBox.selectNextPreset(); });

    // Both switches start lit: the attachments below turn off the one whose parameter is off, with
    // a synchronous click, so opening the window with Ultra Mode off restarts the model switch.
    ultraButton.buttonImage = Artwork::lampUltra();
    ultraButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (ultraButton);
    ultraButton.onClick = [this] { audioProcessor.restartModelSwitch(); };

    powerButton.buttonImage = Artwork::lampPower();
    powerButton.setToggleState (true, juce::dontSendNotification);
    addAndMakeVisible (powerButton);

    auto& state = *p.apvts;
    powerAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::powerButton, powerButton);
    ultraAttachment = std::make_unique<ButtonAttachment> (state, ParameterIds::ultraButton, ultraButton);

    for (auto& attached : sliders)
        attached.attachment =
            std::make_unique<SliderAttachment> (state, attached.control->parameterID(), *attached.slider);

    // The window: fixed proportions within its limits, reopened at the last size.
    windowSettings.setStorageParameters (getWindowSettingsOptions());

    getConstrainer()->setFixedAspectRatio (aspectRatio);
    getConstrainer()->setSizeLimits (minimumWidth, minimumHeight, designWidth, designHeight);

    auto ratio = defaultSizeRatio;

    if (auto* settings = sizeSettings())
        ratio = settings->getDoubleValue (sizeRatioKey, defaultSizeRatio);

    setResizable (true, true);

    // A stored ratio is applied as it is; the constrainer bounds only later resizes.
    setSize ((int) (designWidth * ratio), (int) (designHeight * ratio));
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    presetBox.setLookAndFeel (nullptr);

    for (auto& attached : sliders)
        attached.slider->setLookAndFeel (nullptr);

    // The tooltip look-and-feel goes before the tooltip window (reverse declaration order).
    tooltipWindow.setLookAndFeel (nullptr);
}

//==============================================================================
void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0x00000000));
    g.drawImage (background, 0, 0, getWidth(), getHeight(), 0, 0, designWidth, designHeight);
}

void GuipluginAudioProcessorEditor::resized()
{
    const auto scale = (float) getWidth() / (float) designWidth;

    if (auto* settings = sizeSettings())
        settings->setValue (sizeRatioKey, (double) scale);

    const auto transform = juce::AffineTransform::scale (scale);
    const auto place = [&transform] (juce::Component& control, const DesignRectangle& rectangle)
    {
        control.setBounds (rectangle.x, rectangle.y, rectangle.width, rectangle.height);
        control.setTransform (transform);
    };

    for (auto& attached : sliders)
        place (*attached.slider, attached.control->place);

    juce::Component* const others[] = {&ultraButton,
                                       &presetBox,
                                       &saveButton,
                                       &deleteButton,
                                       &previousButton,
                                       &nextButton,
                                       &powerButton,
                                       &levelMeter};
    static_assert (std::size (others) == otherPlaces.size());

    for (size_t i = 0; i < otherPlaces.size(); ++i)
        place (*others[i], otherPlaces[i]);
}

//==============================================================================
juce::PropertiesFile::Options GuipluginAudioProcessorEditor::getWindowSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Varlomo";
    options.filenameSuffix = "settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = true;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The framework takes an absolute folder name as it is, for the machine-wide file and the
    // user's alike.
    if (windowSettingsFolder() != juce::File())
        options.folderName = windowSettingsFolder().getFullPathName();

    return options;
}

void GuipluginAudioProcessorEditor::setWindowSettingsFolder (const juce::File& folder)
{
    windowSettingsFolder() = folder;
}

juce::PropertiesFile* GuipluginAudioProcessorEditor::sizeSettings()
{
    return windowSettings.getCommonSettings (true);
}

//==============================================================================
juce::Slider* GuipluginAudioProcessorEditor::getSlider (juce::StringRef parameterID) const noexcept
{
    for (const auto& attached : sliders)
        if (parameterID == juce::StringRef (attached.control->parameterID()))
            return attached.slider.get();

    return nullptr;
}

FilmStripKnobLookAndFeel& GuipluginAudioProcessorEditor::lookAndFeelFor (KnobLook look) noexcept
{
    switch (look)
    {
        case KnobLook::pointer:
            return lookAndFeelA;
        case KnobLook::tapeCap:
            return lookAndFeelB;
        case KnobLook::round:
            return lookAndFeelC;
        case KnobLook::toneSelector:
            return lookAndFeelD;
        case KnobLook::growingRing:
            return lookAndFeelKn;
        case KnobLook::shrinkingRing:
            return lookAndFeelREV;
        case KnobLook::twoSidedRing:
            break;
    }

    return lookAndFeelBI;
}

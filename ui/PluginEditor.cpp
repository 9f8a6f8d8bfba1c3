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
} // namespace

const std::array<GuipluginAudioProcessorEditor::DesignRectangle, 19> GuipluginAudioProcessorEditor::layout{{
    {ParameterIds::driveKnob, 1015, 411, 463, 489},
    {ParameterIds::outPKnob, 3206, 615, 188, 184},
    {ParameterIds::enhanceKnob, 2571, 411, 463, 489},
    {ParameterIds::ceilingKnob, 2087, 465, 377, 369},
    {ParameterIds::spatialKnob, 1585, 465, 377, 369},
    {ParameterIds::tapeKnob, 1074, 1125, 729, 193},
    {ParameterIds::toneKnob, 2048, 1059, 480, 395},
    {ParameterIds::intrimKnob, 3072, 67, 150, 150},
    {ParameterIds::outtrimKnob, 3258, 67, 150, 150},
    {ParameterIds::lpKnob, 2796, 67, 150, 150},
    {ParameterIds::hpKnob, 2595, 67, 150, 150},
    {"ultraButton", 3071, 312, 99, 101},
    {"presetBox", 1053, 5, 800, 250},
    {"Save Button", 2232, 60, 150, 300},
    {"Delete Button", 2356, 60, 150, 300},
    {"Previous Preset Button", 1984, 74, 120, 240},
    {"Next Preset Button", 2056, 74, 120, 240},
    {"powerButton", 216, 1112, 250, 250},
    {"levelMeter", 198, 414, 677, 523},
}};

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
    auto setUp = [this] (juce::Slider& slider,
                         juce::Slider::SliderStyle style,
                         juce::LookAndFeel& look,
                         const char* suffix)
    {
        addAndMakeVisible (slider);
        slider.setSliderStyle (style);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
        slider.setLookAndFeel (&look);

        if (suffix != nullptr)
            slider.setTextValueSuffix (suffix);
    };

    auto makeKnob = [] {
        return std::make_unique<FadeinPopupSlider> (juce::Slider::RotaryVerticalDrag,
                                                    juce::Slider::NoTextBox);
    };

    constexpr auto vertical = juce::Slider::RotaryVerticalDrag;

    driveKnob = makeKnob();
    setUp (*driveKnob, vertical, lookAndFeelA, nullptr);
    outPKnob = makeKnob();
    setUp (*outPKnob, vertical, lookAndFeelC, " dB");
    enhanceKnob = makeKnob();
    setUp (*enhanceKnob, vertical, lookAndFeelA, nullptr);
    ceilingKnob = makeKnob();
    setUp (*ceilingKnob, vertical, lookAndFeelC, " dB");
    spatialKnob = makeKnob();
    setUp (*spatialKnob, vertical, lookAndFeelC, nullptr);
    tapeKnob = std::make_unique<CustomDragSlider> (ParameterIds::tapeKnob);
    setUp (*tapeKnob, juce::Slider::RotaryHorizontalDrag, lookAndFeelB, nullptr);
    toneKnob = std::make_unique<juce::Slider> (ParameterIds::toneKnob);
    setUp (*toneKnob, vertical, lookAndFeelD, nullptr);
    intrimKnob = makeKnob();
    setUp (*intrimKnob, vertical, lookAndFeelBI, " dB");
    outtrimKnob = makeKnob();
    setUp (*outtrimKnob, vertical, lookAndFeelBI, " dB");
    lpKnob = makeKnob();
    setUp (*lpKnob, vertical, lookAndFeelREV, " Hz");
    hpKnob = makeKnob();
    setUp (*hpKnob, vertical, lookAndFeelKn, " Hz");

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

    setUpIcon (saveButton, Artwork::iconSave(), [this] { savePreset(); });
    setUpIcon (deleteButton, Artwork::iconDelete(), [this] { deleteSelectedPreset(); });
    setUpIcon (previousButton, Artwork::iconPrevious(), [this] { selectPreviousPreset(); });
    setUpIcon (nextButton, Artwork::iconNext(), [this] { selectNextPreset(); });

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

    driveAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::driveKnob, *driveKnob);
    outPAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::outPKnob, *outPKnob);
    enhanceAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::enhanceKnob, *enhanceKnob);
    ceilingAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::ceilingKnob, *ceilingKnob);
    spatialAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::spatialKnob, *spatialKnob);
    tapeAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::tapeKnob, *tapeKnob);
    toneAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::toneKnob, *toneKnob);
    intrimAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::intrimKnob, *intrimKnob);
    outtrimAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::outtrimKnob, *outtrimKnob);
    lpAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::lpKnob, *lpKnob);
    hpAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::hpKnob, *hpKnob);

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

    for (auto* slider : {static_cast<juce::Slider*> (driveKnob.get()),
                         static_cast<juce::Slider*> (enhanceKnob.get()),
                         static_cast<juce::Slider*> (ceilingKnob.get()),
                         static_cast<juce::Slider*> (spatialKnob.get()),
                         static_cast<juce::Slider*> (tapeKnob.get()),
                         toneKnob.get(),
                         static_cast<juce::Slider*> (outPKnob.get()),
                         static_cast<juce::Slider*> (intrimKnob.get()),
                         static_cast<juce::Slider*> (outtrimKnob.get()),
                         static_cast<juce::Slider*> (lpKnob.get()),
                         static_cast<juce::Slider*> (hpKnob.get())})
        slider->setLookAndFeel (nullptr);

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

    for (const auto& entry : layout)
    {
        if (auto* control = findControl (entry.control))
        {
            control->setBounds (entry.x, entry.y, entry.width, entry.height);
            control->setTransform (transform);
        }
    }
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
    const std::pair<const char*, juce::Slider*> sliders[] = {
        {ParameterIds::driveKnob, driveKnob.get()},
        {ParameterIds::outPKnob, outPKnob.get()},
        {ParameterIds::enhanceKnob, enhanceKnob.get()},
        {ParameterIds::ceilingKnob, ceilingKnob.get()},
        {ParameterIds::spatialKnob, spatialKnob.get()},
        {ParameterIds::tapeKnob, tapeKnob.get()},
        {ParameterIds::toneKnob, toneKnob.get()},
        {ParameterIds::intrimKnob, intrimKnob.get()},
        {ParameterIds::outtrimKnob, outtrimKnob.get()},
        {ParameterIds::lpKnob, lpKnob.get()},
        {ParameterIds::hpKnob, hpKnob.get()},
    };

    for (const auto& [id, slider] : sliders)
        if (parameterID == juce::StringRef (id))
            return slider;

    return nullptr;
}

juce::Component* GuipluginAudioProcessorEditor::findControl (juce::StringRef control) noexcept
{
    if (auto* slider = getSlider (control))
        return slider;

    juce::Component* const others[] = {
        &ultraButton, &saveButton, &deleteButton, &previousButton, &nextButton, &powerButton};

    for (auto* component : others)
        if (component->getName() == juce::String (control))
            return component;

    if (control == juce::StringRef ("presetBox"))
        return &presetBox;

    if (control == juce::StringRef ("levelMeter"))
        return &levelMeter;

    return nullptr;
}

//==============================================================================
void GuipluginAudioProcessorEditor::savePreset()
{
    audioProcessor.presetManager->savePresetInternal (&presetBox, juce::File());
    presetBox.refreshMenu();
}

void GuipluginAudioProcessorEditor::deleteSelectedPreset()
{
    const auto index = presetBox.getSelectedItemIndex();
    const auto& files = audioProcessor.presetManager->presetFiles;

    if ((unsigned int) index >= (unsigned int) files.size())
        return;

    const auto file = files.getReference (index);

    if (!file.existsAsFile())
        return;

    file.deleteFile();

    presetBox.presetModifiedValue = false;
    presetBox.currentPresetValue = juce::String();
    presetBox.refreshMenu();
    presetBox.setSelectedId (0, juce::sendNotificationSync);
}

void GuipluginAudioProcessorEditor::selectPreviousPreset()
{
    auto index = presetBox.getSelectedItemIndex();

    if (index < 1)
        index = presetBox.getNumItems();

    // getItemId gives 0 (nothing selected) when there is no such item.
    presetBox.setSelectedId (presetBox.getItemId (index - 1), juce::sendNotificationAsync);
}

void GuipluginAudioProcessorEditor::selectNextPreset()
{
    const auto count = presetBox.getNumItems();

    if (count == 0)
    {
        presetBox.setSelectedId (0, juce::sendNotificationAsync);
        return;
    }

    const auto index = presetBox.getSelectedItemIndex();
    presetBox.setSelectedId (presetBox.getItemId ((index + 1) % count), juce::sendNotificationAsync);
}

/*
 * Builds the plug-in window and keeps its panel in proportion at every size. Two tables give the
 * controls' places in design pixels; the constructor creates the sliders from one of them,
 * attaches controls to parameters, opens the settings file and sets the size last. resized()
 * scales and places the controls and stores the size ratio. A window of other proportions is shown
 * with margins, and handleAsyncUpdate() then asks once for a fitting size, which PanelConstrainer
 * limits. The settings folders and the write check are process-wide statics, read while an editor
 * is being constructed.
 */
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

/** Where the user's window settings go instead of the framework's location; empty for that. */
juce::File& userSettingsFolder()
{
    static juce::File folder;
    return folder;
}

/** Whether the machine-wide settings file can be written: its folder exists or can be made, and
    the file (or, while it does not exist, its folder) has write access.
*/
bool commonFileIsWritable (const juce::File& file)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.hasWriteAccess();
}

std::function<bool (const juce::File&)>& commonWritableCheck()
{
    static std::function<bool (const juce::File&)> check;
    return check;
}

// A sixth of the background picture's 3714 x 1500 pixels, so the smallest size keeps the same
// proportions.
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

// One row per slider: parameter ID and place in design pixels, kind, drag style, look and unit,
// with nullptr for no unit. The row order is also the stacking order. The editor's sliders keep
// pointers to these rows, so the table must not change at run time.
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

// Only the kind decides the class here; the constructor sets style, text box and look for all
// three alike. popupKnob leaves the switch, so the return after it also covers a value without a
// case of its own.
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

// Runs once at static initialisation and yields 19 places, the 11 sliders first. It reads
// sliderControls, which is ready only because it is defined earlier in the same file.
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
    , marginColour (edgeColour())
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
    // Set before the attachments are made, so that the click they may send for a switched-off
    // parameter already reaches it.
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
    windowSettings = openWindowSettings();

    panelConstrainer.setFixedAspectRatio (aspectRatio);
    panelConstrainer.setSizeLimits (minimumWidth, minimumHeight, designWidth, designHeight);
    setConstrainer (&panelConstrainer);
    setResizable (true, true);

    // windowSettings has to be open by now, since setSize() calls resized() straight away and that
    // may store the ratio. A missing key gives the default ratio.
    const auto size = sizeForRatio (windowSettings->getDoubleValue (sizeRatioKey, defaultSizeRatio));
    setSize (size.getWidth(), size.getHeight());
}

GuipluginAudioProcessorEditor::~GuipluginAudioProcessorEditor()
{
    // Components do not own their look-and-feel. The look objects are members of the editor, so
    // the controls let go of them before they are destroyed.
    presetBox.setLookAndFeel (nullptr);

    for (auto& attached : sliders)
        attached.slider->setLookAndFeel (nullptr);

    // The tooltip look-and-feel goes before the tooltip window (reverse declaration order).
    tooltipWindow.setLookAndFeel (nullptr);
}

//==============================================================================
void GuipluginAudioProcessorEditor::paint (juce::Graphics& g)
{
    // A proportional window is covered by the picture, so the fill is transparent; otherwise the
    // margins get the average colour of the picture's edge.
    const auto panel = panelArea (getLocalBounds());
    g.fillAll (panel == getLocalBounds() ? juce::Colour (0x00000000) : marginColour);
    g.drawImage (background,
                 panel.getX(),
                 panel.getY(),
                 panel.getWidth(),
                 panel.getHeight(),
                 0,
                 0,
                 designWidth,
                 designHeight);
}

void GuipluginAudioProcessorEditor::resized()
{
    const auto panel = panelArea (getLocalBounds());
    const auto scale = (float) panel.getWidth() / (float) designWidth;

    if (isProportional (getWidth(), getHeight()))
    {
        // Only a size the window can reopen at: within the limits and on its screen.
        if (getWidth() >= minimumWidth && getWidth() <= designWidth && !isWiderThanItsScreen())
            windowSettings->setValue (sizeRatioKey, (double) scale);
    }
    else if (getLocalBounds() != imposedSize)
    {
        // Remembering the size before asking limits this to one request per imposed size: if the
        // same bounds come back, the margins stay and no loop starts. The request is asynchronous
        // so that setSize() is not called from inside resized().
        imposedSize = getLocalBounds();
        triggerAsyncUpdate();
    }

    // Scale first, then move, so the panel's offset is not scaled. Controls keep their bounds in
    // design pixels and draw in those units at every window size: at a scale of 0.5 with no
    // margin, x = 1074 appears at 537.
    const auto transform =
        juce::AffineTransform::scale (scale).translated ((float) panel.getX(), (float) panel.getY());
    const auto place = [&transform] (juce::Component& control, const DesignRectangle& rectangle)
    {
        control.setBounds (rectangle.x, rectangle.y, rectangle.width, rectangle.height);
        control.setTransform (transform);
    };

    for (auto& attached : sliders)
        place (*attached.slider, attached.control->place);

    // Has to follow the order of otherPlaces. The assertion compares only the number of entries,
    // so two swapped ones would compile and trade places.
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

void GuipluginAudioProcessorEditor::handleAsyncUpdate()
{
    // The window may have changed again before this message arrived; the request is then out of
    // date and is dropped.
    if (getLocalBounds() != imposedSize)
        return;

    // An imposed 1000 x 600 becomes 1000 x 404. A size of 400 x 400 gives 400 x 162, which the
    // constrainer raises to the minimum of 619 x 250. The edge flags are false because no edge is
    // being dragged.
    auto fitted = panelArea (imposedSize).withZeroOrigin();
    panelConstrainer.checkBounds (fitted, fitted, {}, false, false, false, false);
    setSize (fitted.getWidth(), fitted.getHeight());
}

bool GuipluginAudioProcessorEditor::isWiderThanItsScreen() const
{
    // Without a peer the editor is not on a screen yet, as during construction, so there is
    // nothing to be wider than.
    if (getPeer() == nullptr)
        return false;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (getScreenBounds());
    return display != nullptr && getWidth() > display->userArea.getWidth();
}

void GuipluginAudioProcessorEditor::PanelConstrainer::checkBounds (juce::Rectangle<int>& bounds,
                                                                   const juce::Rectangle<int>& previousBounds,
                                                                   const juce::Rectangle<int>& limits,
                                                                   bool isStretchingTop,
                                                                   bool isStretchingLeft,
                                                                   bool isStretchingBottom,
                                                                   bool isStretchingRight)
{
    // A copy, because the base class changes bounds in place and the offer is still needed for the
    // comparison and the edges.
    const auto offered = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds,
                                             previousBounds,
                                             limits,
                                             isStretchingTop,
                                             isStretchingLeft,
                                             isStretchingBottom,
                                             isStretchingRight);

    if (bounds.getWidth() <= offered.getWidth() && bounds.getHeight() <= offered.getHeight())
        return;

    // Sticking out of the offer: the proportional size that fits it, and the smallest size the
    // limits allow when that is below them.
    auto width = offered.getWidth(), height = offered.getHeight();

    // Wider than the panel's proportions means the height decides: 1000 x 300 becomes 743 x 300.
    // Otherwise the width decides: 1000 x 600 becomes 1000 x 404. The lower bound of 1 avoids a
    // division by a zero height.
    if ((double) width / (double) juce::jmax (1, height) > GuipluginAudioProcessorEditor::aspectRatio)
        width = juce::roundToInt (height * GuipluginAudioProcessorEditor::aspectRatio);
    else
        height = juce::roundToInt (width / GuipluginAudioProcessorEditor::aspectRatio);

    // Both sides go to the minimum together, even if only one is too small; raising one alone
    // would break the proportions.
    if (width < getMinimumWidth() || height < getMinimumHeight())
    {
        width = getMinimumWidth();
        height = getMinimumHeight();
    }

    bounds = offered.withSize (width, height);

    // Keeps the edge opposite the dragged one still. With an offer from x = 100 to 1100 and a
    // width of 743, a drag on the left edge gives x = 357.
    if (isStretchingLeft && !isStretchingRight)
        bounds.setX (offered.getRight() - width);

    if (isStretchingTop && !isStretchingBottom)
        bounds.setY (offered.getBottom() - height);
}

//==============================================================================
bool GuipluginAudioProcessorEditor::isProportional (int width, int height) noexcept
{
    // Heights are whole pixels, so a difference below one pixel counts as proportional. For a
    // width of 1000 the exact height is about 403.9: 403 and 404 pass, 405 does not.
    return std::abs (height - width / aspectRatio) < 1.0;
}

juce::Rectangle<int> GuipluginAudioProcessorEditor::panelArea (juce::Rectangle<int> window) noexcept
{
    // Returned whole, so that rounding leaves no thin margin: for 1000 x 403 the calculation below
    // would give 998 x 403.
    if (isProportional (window.getWidth(), window.getHeight()))
        return window;

    // The smaller scale fits both directions. In a window of 1000 x 600 the width decides, the
    // panel is 1000 x 404, and halving the 196 spare pixels puts it 98 from the top.
    const auto scale =
        juce::jmin ((double) window.getWidth() / designWidth, (double) window.getHeight() / designHeight);
    const auto width = juce::roundToInt (designWidth * scale),
               height = juce::roundToInt (designHeight * scale);
    return {window.getX() + (window.getWidth() - width) / 2,
            window.getY() + (window.getHeight() - height) / 2,
            width,
            height};
}

juce::Rectangle<int> GuipluginAudioProcessorEditor::sizeForRatio (double ratio) noexcept
{
    // Limits whatever ratio the settings file holds: 0 gives 619 x 250, 0.5 gives 1857 x 750, and
    // 2 gives 3714 x 1500.
    const auto width = juce::jlimit (minimumWidth, designWidth, juce::roundToInt (designWidth * ratio));
    return {width, juce::roundToInt (width / aspectRatio)};
}

juce::Colour GuipluginAudioProcessorEditor::edgeColour()
{
    const auto image = Artwork::background();
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    double red = 0.0, green = 0.0, blue = 0.0;
    int count = 0;

    const auto add = [&] (int x, int y)
    {
        const auto colour = pixels.getPixelColour (x, y);
        red += colour.getRed();
        green += colour.getGreen();
        blue += colour.getBlue();
        ++count;
    };

    for (int x = 0; x < image.getWidth(); ++x)
    {
        add (x, 0);
        add (x, image.getHeight() - 1);
    }

    // Starts at 1 and stops before the last row, because the corners are already counted in the
    // horizontal edges. A 3714 x 1500 picture gives 10424 pixels.
    for (int y = 1; y < image.getHeight() - 1; ++y)
    {
        add (0, y);
        add (image.getWidth() - 1, y);
    }

    if (count == 0)
        return juce::Colours::black;

    return juce::Colour ((juce::uint8) juce::roundToInt (red / count),
                         (juce::uint8) juce::roundToInt (green / count),
                         (juce::uint8) juce::roundToInt (blue / count));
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
    // Changes are written after a pause of three seconds, so dragging the window does not write
    // the file at every step.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;

    // The framework takes an absolute folder name as it is, for the machine-wide file and the
    // user's alike.
    if (windowSettingsFolder() != juce::File())
        options.folderName = windowSettingsFolder().getFullPathName();

    return options;
}

juce::PropertiesFile::Options GuipluginAudioProcessorEditor::getUserWindowSettingsOptions()
{
    // Starts from the machine-wide options, so name, format and delay agree. If only the
    // machine-wide folder was replaced, that folder name carries over to the user's options as
    // well.
    auto options = getWindowSettingsOptions();
    options.commonToAllUsers = false;

    if (userSettingsFolder() != juce::File())
        options.folderName = userSettingsFolder().getFullPathName();

    return options;
}

// Takes effect for editors made afterwards, since an open settings file keeps the options it was
// created with. Two empty files bring back the framework's locations.
void GuipluginAudioProcessorEditor::setWindowSettingsFolder (const juce::File& folder,
                                                             const juce::File& userFolder)
{
    windowSettingsFolder() = folder;
    userSettingsFolder() = userFolder;
}

void GuipluginAudioProcessorEditor::setCommonSettingsWritableCheck (
    std::function<bool (const juce::File&)> check)
{
    commonWritableCheck() = std::move (check);
}

std::unique_ptr<juce::PropertiesFile> GuipluginAudioProcessorEditor::openWindowSettings()
{
    const auto common = getWindowSettingsOptions();
    const auto& check = commonWritableCheck();
    const auto writable =
        check != nullptr ? check (common.getDefaultFile()) : commonFileIsWritable (common.getDefaultFile());

    // The user's file alone, without the framework's fallback on the machine-wide one: a user
    // who cannot write that file neither reads it.
    return std::make_unique<juce::PropertiesFile> (writable ? common : getUserWindowSettingsOptions());
}

//==============================================================================
juce::Slider* GuipluginAudioProcessorEditor::getSlider (juce::StringRef parameterID) const noexcept
{
    // The slider stays owned by the editor. The IDs of the two switches are not in this list and
    // give nullptr.
    for (const auto& attached : sliders)
        if (parameterID == juce::StringRef (attached.control->parameterID()))
            return attached.slider.get();

    return nullptr;
}

// twoSidedRing leaves the switch for the final return, which also serves a value without a case,
// so a slider is always given a look.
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

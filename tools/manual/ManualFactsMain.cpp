// Writes what the user manual shows of the built plug-in: the parameter table, the editor's
// layout, the latency the processor reports at each rate with Ultra Mode off and on, and the
// editor drawn at full size.

#include "processor/Parameters.h"
#include "processor/PluginProcessor.h"
#include "ui/PluginEditor.h"

#include <iostream>
#include <memory>

namespace
{
using Editor = GuipluginAudioProcessorEditor;

// Used when the command line names no rate.
const double defaultRates[]{22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0};
constexpr int blockSize = 512;

// Returns a pointer into the editor's own table, so the caller must not free it, or null when no
// slider belongs to the parameter. Callers rely on null to mean that.
const Editor::SliderControl* sliderControlFor (const juce::String& parameterID)
{
    for (const auto& control : Editor::sliderControls)
        if (parameterID == control.parameterID())
            return &control;

    return nullptr;
}

// Compares the id with the control names of the layout, so a button is found only where its layout
// name equals the parameter id.
bool hasButtonFor (const juce::String& parameterID)
{
    for (const auto& place : Editor::layout)
        if (parameterID == place.control)
            return true;

    return false;
}

/** Every parameter of the table, with its default as the host reads it (snapped to the step), the
    unit the window's value bubble shows and whether the window has a control for it.
*/
juce::var parameterFacts (GuipluginAudioProcessor& processor)
{
    juce::Array<juce::var> list;

    for (const auto& info : Parameters::table)
    {
        auto* parameter = processor.apvts->getParameter (info.id);
        const auto* control = sliderControlFor (info.id);

        // Created with a bare new because the object is reference counted: wrapping it in a var,
        // as done when it joins the list, takes over its lifetime.
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("id", info.id);
        entry->setProperty ("name", info.name);
        entry->setProperty ("kind", info.kind == Parameters::Kind::toggle ? "toggle" : "number");
        entry->setProperty ("minimum", info.minimum);
        entry->setProperty ("maximum", info.maximum);
        entry->setProperty ("step", info.step);
        // Two defaults are written: this one straight from the table, the next one after a trip
        // through the host's 0 to 1 range.
        entry->setProperty ("default", info.defaultValue);
        entry->setProperty ("hostDefault", parameter->convertFrom0to1 (parameter->getDefaultValue()));
        // A parameter without a slider and a slider without a unit both give an empty text, so the
        // entry is present in either case.
        entry->setProperty ("suffix",
                            control != nullptr && control->suffix != nullptr ? control->suffix : "");
        entry->setProperty ("inWindow", control != nullptr || hasButtonFor (info.id));
        list.add (juce::var (entry));
    }

    return list;
}

// Positions and sizes are copied in design units and in the order of the editor's table, so they
// match the pixels of the panel picture, which is drawn at the design size.
juce::var layoutFacts()
{
    auto* layout = new juce::DynamicObject();
    layout->setProperty ("width", Editor::designWidth);
    layout->setProperty ("height", Editor::designHeight);

    juce::Array<juce::var> controls;

    for (const auto& place : Editor::layout)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("control", place.control);
        entry->setProperty ("x", place.x);
        entry->setProperty ("y", place.y);
        entry->setProperty ("width", place.width);
        entry->setProperty ("height", place.height);
        controls.add (juce::var (entry));
    }

    layout->setProperty ("controls", controls);
    return juce::var (layout);
}

/** The latency reported after prepareToPlay, as a host or an offline render prepares the
    processor, per rate with Ultra Mode off and on.
*/
juce::var latencyFacts (GuipluginAudioProcessor& processor, const juce::Array<double>& rates)
{
    juce::Array<juce::var> list;
    auto* ultra = processor.apvts->getParameter (Parameters::idOf (Parameters::ultra));

    for (const auto rate : rates)
    {
        auto* entry = new juce::DynamicObject();
        entry->setProperty ("rate", rate);

        for (const auto on : {false, true})
        {
            // The mode is set before the processor is prepared, because the latency is read
            // straight after that and has to belong to this mode.
            ultra->setValueNotifyingHost (on ? 1.0f : 0.0f);
            processor.prepareToPlay (rate, blockSize);
            entry->setProperty (on ? "ultra" : "normal", processor.getLatencySamples());
            // Closes each preparation before the next one, which may use another rate.
            processor.releaseResources();
        }

        list.add (juce::var (entry));
    }

    // The same processor draws the editor afterwards, so Ultra Mode is left off for that picture.
    ultra->setValueNotifyingHost (0.0f);
    return list;
}

/** The editor at full size (one pixel per design unit) on a fresh processor. */
bool writePanel (GuipluginAudioProcessor& processor, const juce::File& file)
{
    // The caller owns a created editor. Holding it here destroys it at the end of this function,
    // before its processor goes.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    editor->setSize (Editor::designWidth, Editor::designHeight);

    // An editor may limit or adjust a size it is given, and a picture of another size would not
    // fit the coordinates in the facts file.
    if (editor->getWidth() != Editor::designWidth || editor->getHeight() != Editor::designHeight)
    {
        std::cerr << "the editor would not take its full size\n";
        return false;
    }

    const auto shot = editor->createComponentSnapshot (editor->getLocalBounds());
    // Removed first because the stream would otherwise add to the end of an old file.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // The conversion drops the alpha channel, so the PNG is opaque.
    return out.openedOk() &&
           juce::PNGImageFormat().writeImageToStream (shot.convertedToFormat (juce::Image::RGB), out);
}
} // namespace

// Exits with 2 for bad arguments, 1 for a folder or output that could not be written and 0 when
// both files are done. The arguments are checked before JUCE starts or a folder is made.
int main (int argc, char* argv[])
{
    if (argc < 2)
    {
        std::cerr << "usage: varlomo-manual-facts OUTPUT_FOLDER [RATE ...]\n"
                     "writes facts.json and panel.png into OUTPUT_FOLDER; the processor creates its\n"
                     "preset folder under HOME, so run it with HOME in a scratch folder\n";
        return 2;
    }

    juce::Array<double> rates;

    for (int i = 2; i < argc; ++i)
    {
        const auto rate = juce::String (argv[i]).getDoubleValue();

        // Text that does not start with a number reads as 0, so this test refuses words as well as
        // zero and negative rates.
        if (rate <= 0.0)
        {
            std::cerr << "not a sample rate: " << argv[i] << "\n";
            return 2;
        }

        rates.add (rate);
    }

    if (rates.isEmpty())
        rates.addArray (defaultRates, (int) std::size (defaultRates));

    juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);

    if (!folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }

    // The window settings of this run stay out of the machine's.
    const auto settings = juce::File::getSpecialLocation (juce::File::tempDirectory)
                              .getNonexistentChildFile ("varlomo-manual", "");
    settings.createDirectory();
    // Set before the processor and its editor exist, so the editor already finds the temporary
    // folder when it is created.
    Editor::setWindowSettingsFolder (settings);

    bool written = false;
    {
        GuipluginAudioProcessor processor;

        // Owned by nobody until it is wrapped in a var for the JSON text below.
        auto* facts = new juce::DynamicObject();
        facts->setProperty ("parameters", parameterFacts (processor));
        facts->setProperty ("layout", layoutFacts());
        facts->setProperty ("latency", latencyFacts (processor, rates));
        facts->setProperty ("blockSize", blockSize);

        // The panel is drawn only once the facts have been written. Either failure ends in the
        // same message and exit status.
        written =
            folder.getChildFile ("facts.json").replaceWithText (juce::JSON::toString (juce::var (facts))) &&
            writePanel (processor, folder.getChildFile ("panel.png"));
    }

    // Runs after the block has destroyed the processor and editor, so neither is alive when the
    // setting is cleared and the folder deleted.
    Editor::setWindowSettingsFolder ({});
    settings.deleteRecursively();

    if (!written)
        std::cerr << "cannot write into " << folder.getFullPathName() << "\n";

    return written ? 0 : 1;
}

#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** Asks the user for a preset file. The preset manager goes through one of these for every
    dialog, so that a dialog can be answered without a screen (for example by a test). Both calls
    are modal and return only when the user has answered; a dismissed dialog gives no file.
*/
class PresetFileChooser
{
public:
    virtual ~PresetFileChooser() = default;

    /** Asks for a file to write a preset to, starting at initialFile. The dialog itself asks
        before an existing file is chosen.
    */
    virtual std::optional<juce::File> chooseSaveFile (const juce::String& title,
                                                      const juce::File& initialFile,
                                                      const juce::String& filePattern) = 0;

    /** Asks for an existing preset file, starting in initialFolder. */
    virtual std::optional<juce::File> chooseOpenFile (const juce::String& title,
                                                      const juce::File& initialFolder,
                                                      const juce::String& filePattern) = 0;
};

/*
 * Each request builds its own juce::FileChooser on the stack and turns a cancelled dialog into an
 * empty optional, so nothing carries over from one dialog to the next.
 */
#include "NativePresetFileChooser.h"

#include <juce_gui_basics/juce_gui_basics.h>

std::optional<juce::File> NativePresetFileChooser::chooseSaveFile (const juce::String& title,
                                                                   const juce::File& initialFile,
                                                                   const juce::String& filePattern)
{
    juce::FileChooser chooser (title, initialFile, filePattern, true);

    // showDialog exists only in builds that permit JUCE's modal loops. The overwrite warning
    // matters: savePresetInternal replaces the chosen file without asking again.
    if (chooser.showDialog (juce::FileBrowserComponent::saveMode |
                                juce::FileBrowserComponent::canSelectFiles |
                                juce::FileBrowserComponent::warnAboutOverwriting,
                            nullptr))
        return chooser.getResult();

    return std::nullopt;
}

std::optional<juce::File> NativePresetFileChooser::chooseOpenFile (const juce::String& title,
                                                                   const juce::File& initialFolder,
                                                                   const juce::String& filePattern)
{
    juce::FileChooser chooser (title, initialFolder, filePattern, true);

    // False means the user cancelled, so getResult is read only after a choice; without
    // canSelectMultipleItems there is a single file to return.
    if (chooser.showDialog (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                            nullptr))
        return chooser.getResult();

    return std::nullopt;
}

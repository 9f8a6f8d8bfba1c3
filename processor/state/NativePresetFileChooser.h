/*
 * The chooser ProcessorPresetManager creates in its constructor and keeps until setFileChooser
 * supplies another. It holds no data, and its calls belong on the message thread, where JUCE runs
 * modal dialogs.
 */
#pragma once

#include "PresetFileChooser.h"

/** The operating system's own open and save panels, shown modally (juce::FileChooser::showDialog). */
class NativePresetFileChooser : public PresetFileChooser
{
public:
    std::optional<juce::File> chooseSaveFile (const juce::String& title,
                                              const juce::File& initialFile,
                                              const juce::String& filePattern) override;

    std::optional<juce::File> chooseOpenFile (const juce::String& title,
                                              const juce::File& initialFolder,
                                              const juce::String& filePattern) override;
};

#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

/** Adds the FLAC and Ogg Vorbis formats to a manager (registerBasicFormats() gives WAV and AIFF).

    The plug-in's shared code is built without these two formats, so that the plug-in links no
    codec library; they are compiled for the renderer alone, against the system's libFLAC and
    libvorbis.
*/
void registerFlacAndOggFormats (juce::AudioFormatManager& formats);

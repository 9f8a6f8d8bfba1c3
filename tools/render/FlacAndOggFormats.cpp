// JUCE's FLAC and Ogg Vorbis formats, compiled here and nowhere else: the shared code is built with
// JUCE_USE_FLAC=0 and JUCE_USE_OGGVORBIS=0, which leaves these two sources of juce_audio_formats
// empty there. They are switched on for this file before any JUCE header is read.
#undef JUCE_USE_FLAC
#define JUCE_USE_FLAC 1
#undef JUCE_USE_OGGVORBIS
#define JUCE_USE_OGGVORBIS 1

#include "FlacAndOggFormats.h"

#include <juce_audio_formats/codecs/juce_FlacAudioFormat.cpp>
#include <juce_audio_formats/codecs/juce_OggVorbisAudioFormat.cpp>

void registerFlacAndOggFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
}

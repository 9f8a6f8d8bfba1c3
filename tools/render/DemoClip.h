#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A synthesised demonstration clip: two bars of drums, bass and chords at 96 BPM, repeated
    twice (about 10 s), stereo, at the given rate, peaking near -6 dBFS with an RMS level near
    -18 dBFS, the level the plug-in is calibrated for. The same rate always gives the same samples.
*/
juce::AudioBuffer<float> makeDemoClip (double sampleRate);

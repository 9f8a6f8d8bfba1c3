#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>
#include <variant>
#include <vector>

/** What the command line of varlomo-render asks for. */
struct RenderOptions
{
    enum class SampleFormat
    {
        float32,
        int24,
        int16
    };

    bool demo = false;
    bool help = false;
    juce::File input, output;
    juce::File stateFile;

    /** A preset named by its path, or by its name in the preset folder ("Factory/Warm Bus"). */
    juce::String preset;

    /** Where the settings are saved as a preset file, named after the file. */
    juce::File presetToWrite;

    /** Batch rendering: every input goes to outputFolder under its own name, as WAV. */
    juce::Array<juce::File> inputs;
    juce::File outputFolder;
    int jobs = 0; // files rendered at once; 0 for one per core

    bool isBatch() const { return outputFolder != juce::File(); }
    std::vector<std::pair<juce::String, float>> parameterValues; // in command-line order
    int blockSize = 512;
    SampleFormat format = SampleFormat::float32;
    std::optional<double> hostRate;

    int bitsPerSample() const
    {
        return format == SampleFormat::float32 ? 32 : format == SampleFormat::int24 ? 24 : 16;
    }
};

/** Parses the arguments after the program name. Returns an error message in place of options when
    they are unusable; parameter IDs and values are checked against the given parameters.
*/
std::variant<RenderOptions, juce::String>
parseRenderOptions (const juce::StringArray& arguments,
                    const juce::Array<juce::AudioProcessorParameter*>& parameters);

/** The usage text printed by --help and after a bad command line. */
juce::String renderUsage();

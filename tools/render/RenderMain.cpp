// varlomo-render: runs an audio file, or the built-in demonstration clip, through the plug-in's
// processor offline, in host-sized blocks at the file's own rate, and writes a WAV file aligned
// with the input.

#include "DemoClip.h"
#include "FlacAndOggFormats.h"
#include "RenderOptions.h"

#include "processor/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <unistd.h>

namespace
{
constexpr int exitRuntimeError = 1;
constexpr int exitBadOptions = 2;

// More than the largest latency the processor reports, so the padded tail covers it.
constexpr int latencyPadding = 64;

int fail (const juce::String& message, int code)
{
    std::fprintf (stderr, "varlomo-render: %s\n", message.toRawUTF8());
    return code;
}

/** Resamples every channel to the new rate with a windowed-sinc interpolator; when the rate
    goes down, an eighth-order low-pass at 0.45 x the new rate removes what would alias.
*/
juce::AudioBuffer<float> resample (const juce::AudioBuffer<float>& input, double fromRate, double toRate)
{
    auto source = input;

    if (toRate < fromRate)
    {
        auto coefficients = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (
            (float) (0.45 * toRate), fromRate, 8);

        for (int c = 0; c < source.getNumChannels(); ++c)
            for (auto& section : coefficients)
            {
                juce::dsp::IIR::Filter<float> filter (section);
                auto* data = source.getWritePointer (c);
                for (int i = 0; i < source.getNumSamples(); ++i)
                    data[i] = filter.processSample (data[i]);
            }
    }

    const auto ratio = fromRate / toRate;
    const auto outputLength = (int) std::lround (source.getNumSamples() / ratio);
    juce::AudioBuffer<float> output (source.getNumChannels(), outputLength);

    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        juce::WindowedSincInterpolator interpolator;
        interpolator.process (ratio,
                              source.getReadPointer (c),
                              output.getWritePointer (c),
                              outputLength,
                              source.getNumSamples(),
                              0);
    }

    return output;
}

class ProgressBar
{
public:
    explicit ProgressBar (bool enabled)
        : shown (enabled)
    {
    }

    void update (double fraction)
    {
        if (!shown)
            return;

        const auto percent = (int) (fraction * 100.0);
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        const auto filled = percent * 40 / 100;
        std::fprintf (stderr,
                      "\r  [%s%s] %3d%%",
                      std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (40 - filled), '.').c_str(),
                      percent);
        std::fflush (stderr);
    }

    void finish()
    {
        if (shown)
            std::fprintf (stderr, "\n");
    }

private:
    bool shown;
    int lastPercent = -1;
};

int render (const juce::StringArray& arguments)
{
    GuipluginAudioProcessor processor;

    const auto parsed = parseRenderOptions (arguments, processor.getParameters());

    if (const auto* error = std::get_if<juce::String> (&parsed))
        return fail (*error + "; try --help", exitBadOptions);

    const auto& options = std::get<RenderOptions> (parsed);

    if (options.help)
    {
        std::printf ("%s", renderUsage().toRawUTF8());
        return 0;
    }

    // The audio to render, at its own rate.
    juce::AudioBuffer<float> audio;
    double rate = 48000.0;

    if (options.demo)
    {
        rate = options.hostRate.value_or (48000.0);
        audio = makeDemoClip (rate);
    }
    else
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        registerFlacAndOggFormats (formats);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (options.input));

        if (reader == nullptr)
            return fail ("cannot read '" + options.input.getFullPathName() + "' as audio", exitRuntimeError);

        if (reader->numChannels < 1 || reader->numChannels > 2)
            return fail ("'" + options.input.getFileName() + "' has " + juce::String (reader->numChannels) +
                             " channels; only mono and stereo files can be rendered",
                         exitRuntimeError);

        if (reader->lengthInSamples > std::numeric_limits<int>::max() - latencyPadding ||
            reader->sampleRate <= 0.0)
            return fail ("'" + options.input.getFileName() + "' is too long or has no sample rate",
                         exitRuntimeError);

        rate = reader->sampleRate;
        audio.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

        if (!reader->read (&audio, 0, audio.getNumSamples(), 0, true, true))
            return fail ("reading '" + options.input.getFileName() + "' failed", exitRuntimeError);

        if (options.hostRate && *options.hostRate != rate)
        {
            audio = resample (audio, rate, *options.hostRate);
            rate = *options.hostRate;
        }
    }

    // The settings: a stored state first, then the command line's values on top.
    if (options.stateFile != juce::File())
    {
        juce::MemoryBlock state;
        if (!options.stateFile.loadFileAsData (state))
            return fail ("cannot read the state file '" + options.stateFile.getFullPathName() + "'",
                         exitRuntimeError);
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [id, value] : options.parameterValues)
    {
        auto* parameter = processor.apvts->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    // Open the output before the work, so an unwritable path fails at once.
    juce::TemporaryFile temporary (options.output);
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (!stream->openedOk())
        return fail ("cannot write '" + options.output.getFullPathName() + "'", exitRuntimeError);

    const auto channels = audio.getNumChannels();
    const auto length = audio.getNumSamples();
    const auto block = options.blockSize;

    // Process the audio followed by silence, then drop the latency from the start.
    juce::AudioBuffer<float> work (channels, length + latencyPadding);
    work.clear();
    for (int c = 0; c < channels; ++c)
        work.copyFrom (c, 0, audio, c, 0, length);

    processor.setPlayConfigDetails (channels, channels, rate, block);
    processor.prepareToPlay (rate, block);

    ProgressBar progress (isatty (STDERR_FILENO) != 0 && length > (int) (5.0 * rate));
    juce::MidiBuffer midi;

    for (int start = 0; start < work.getNumSamples(); start += block)
    {
        const auto count = juce::jmin (block, work.getNumSamples() - start);
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), channels, start, count);
        processor.processBlock (view, midi);
        progress.update ((double) (start + count) / work.getNumSamples());
    }

    progress.finish();
    processor.releaseResources();

    const auto latency = juce::jlimit (0, latencyPadding, processor.getLatencySamples());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, options.bitsPerSample(), {}, 0));

    if (writer == nullptr)
        return fail ("cannot write a " + juce::String (options.bitsPerSample()) + "-bit WAV file at " +
                         juce::String (rate) + " Hz",
                     exitRuntimeError);

    stream.release(); // the writer owns the stream now

    juce::AudioBuffer<float> aligned (work.getArrayOfWritePointers(), channels, latency, length);

    if (!writer->writeFromAudioSampleBuffer (aligned, 0, length) || !writer->flush())
        return fail ("writing '" + options.output.getFullPathName() + "' failed", exitRuntimeError);

    writer.reset();

    if (!temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot replace '" + options.output.getFullPathName() + "'", exitRuntimeError);

    std::printf ("varlomo-render: wrote %s (%.2f s, %d channel%s, %g Hz, %s)\n",
                 options.output.getFullPathName().toRawUTF8(),
                 length / rate,
                 channels,
                 channels == 1 ? "" : "s",
                 rate,
                 options.format == RenderOptions::SampleFormat::float32 ? "32-bit float"
                 : options.format == RenderOptions::SampleFormat::int24 ? "24-bit"
                                                                        : "16-bit");
    std::printf ("varlomo-render: compensated %d samples of latency\n", latency);
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return render (arguments);
}

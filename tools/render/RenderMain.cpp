// varlomo-render: runs an audio file, or the built-in demonstration clip, through the plug-in's
// processor offline, in host-sized blocks at the file's own rate, and writes a WAV file aligned
// with the input; or many files at once into a folder.

#include "DemoClip.h"
#include "FlacAndOggFormats.h"
#include "RenderOptions.h"

#include "processor/PluginProcessor.h"
#include "processor/state/ProcessorPresetManager.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
// Exit codes of the program: 2 is for arguments that do not parse, 1 for whatever fails after
// that. Success and --help give 0.
constexpr int exitRuntimeError = 1;
constexpr int exitBadOptions = 2;

// More than the largest latency the processor reports, so the padded tail covers it.
constexpr int latencyPadding = 64;

// Hands the code back so that a caller can report and leave in one statement, as in return fail
// (message, code).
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
    // A copy, because the filter below works in place and the input is const.
    auto source = input;

    if (toRate < fromRate)
    {
        auto coefficients = juce::dsp::FilterDesign<float>::designIIRLowpassHighOrderButterworthMethod (
            (float) (0.45 * toRate), fromRate, 8);

        for (int c = 0; c < source.getNumChannels(); ++c)
            for (auto& section : coefficients)
            {
                // A fresh filter for each channel and section, so no state leaks from one channel
                // into the next. The sections form a cascade: each runs over the whole channel as
                // the previous one left it. This has to happen before the interpolation, since
                // aliases cannot be filtered out afterwards.
                juce::dsp::IIR::Filter<float> filter (section);
                auto* data = source.getWritePointer (c);
                for (int i = 0; i < source.getNumSamples(); ++i)
                    data[i] = filter.processSample (data[i]);
            }
    }

    // Input samples used per output sample: going from 96000 to 48000 Hz gives 2, so 1000 samples
    // become 500.
    const auto ratio = fromRate / toRate;
    const auto outputLength = (int) std::lround (source.getNumSamples() / ratio);
    juce::AudioBuffer<float> output (source.getNumChannels(), outputLength);

    for (int c = 0; c < source.getNumChannels(); ++c)
    {
        // The interpolator keeps a history of past samples, so each channel gets its own. The
        // final 0 passed to process turns wrapping off: if the input runs out, zeros are fed in
        // instead of samples from further back.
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

    // Takes a fraction from 0 to 1 and redraws only when the whole percentage changes, so it can
    // be called after every block without flooding the terminal.
    void update (double fraction)
    {
        if (!shown)
            return;

        const auto percent = (int) (fraction * 100.0);
        if (percent == lastPercent)
            return;

        lastPercent = percent;
        // The bar is 40 characters wide: 50 percent fills 20. The carriage return in the format
        // makes each drawing overwrite the last, and stderr is flushed because no newline is sent.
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
    // Starts at a value no percentage takes, so that 0 percent is drawn too.
    int lastPercent = -1;
};

/** The audio to render and its rate. */
struct Audio
{
    juce::AudioBuffer<float> samples;
    double rate = 48000.0;
};

// Returns the audio, or a message for the user when the file cannot be used. It builds its own
// format manager and reader on each call, so batch workers can call it at the same time without
// sharing either.
std::variant<Audio, juce::String> readAudio (const juce::File& input, std::optional<double> hostRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    registerFlacAndOggFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (input));

    if (reader == nullptr)
        return "cannot read '" + input.getFullPathName() + "' as audio";

    if (reader->numChannels < 1 || reader->numChannels > 2)
        return "'" + input.getFileName() + "' has " + juce::String (reader->numChannels) +
               " channels; only mono and stereo files can be rendered";

    // renderToFile adds latencyPadding to the length in an int, so that much room is kept below
    // the maximum. The check also comes before the casts to int below. A rate of zero or less is
    // refused because later code divides by it.
    if (reader->lengthInSamples > std::numeric_limits<int>::max() - latencyPadding ||
        reader->sampleRate <= 0.0)
        return "'" + input.getFileName() + "' is too long or has no sample rate";

    Audio audio;
    audio.rate = reader->sampleRate;
    audio.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);

    if (!reader->read (&audio.samples, 0, audio.samples.getNumSamples(), 0, true, true))
        return "reading '" + input.getFileName() + "' failed";

    // A file already at the wanted rate skips the resampler, so its samples stay exactly as read.
    if (hostRate && *hostRate != audio.rate)
    {
        audio.samples = resample (audio.samples, audio.rate, *hostRate);
        audio.rate = *hostRate;
    }

    return audio;
}

/** Finds the preset a --preset argument names: a file by its path, or a preset by its name (with
    or without the extension) relative to the preset folder.
*/
std::variant<juce::File, juce::String> findPreset (const juce::String& name, const juce::File& presetFolder)
{
    // The name is tried first exactly as typed, from the working directory, so an existing file
    // there wins over a preset of the same name. An absolute path works here too.
    const auto asPath = juce::File::getCurrentWorkingDirectory().getChildFile (name);

    if (asPath.existsAsFile())
        return asPath;

    // The extension test ignores case: "Warm" becomes "Warm.rcp", while "Warm.RCP" is kept as
    // typed.
    const auto inFolder = presetFolder.getChildFile (name.endsWithIgnoreCase (".rcp") ? name : name + ".rcp");

    if (inFolder.existsAsFile())
        return inFolder;

    return "no preset '" + name + "' in '" + presetFolder.getFullPathName() + "' and no such file";
}

/** Applies the stored state (when there is one), then the command line's values on top. */
std::optional<juce::String>
applySettings (GuipluginAudioProcessor& processor, const RenderOptions& options, const juce::File& stateFile)
{
    // A default-constructed File stands for no stored state; the processor then keeps the settings
    // it has.
    if (stateFile != juce::File())
    {
        juce::MemoryBlock state;
        if (!stateFile.loadFileAsData (state))
            return "cannot read the state file '" + stateFile.getFullPathName() + "'";
        processor.setStateInformation (state.getData(), (int) state.getSize());
    }

    for (const auto& [id, value] : options.parameterValues)
    {
        // The id must name a parameter of this processor, since the pointer is used directly. The
        // option values are in the parameter's own units, while setValueNotifyingHost expects 0 to
        // 1, hence the conversion.
        auto* parameter = processor.apvts->getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    return std::nullopt;
}

/** What one rendered file came to. */
struct RenderResult
{
    std::optional<juce::String> error;
    juce::String summary; // the lines printed after a successful render
};

/** Renders audio through the processor into output: prepare, host-sized blocks over the audio and
    a padding of silence, release, and the latency trimmed from the start. The output is written
    through a temporary file, so a failed render leaves an existing file alone.
*/
RenderResult renderToFile (GuipluginAudioProcessor& processor,
                           const Audio& audio,
                           const RenderOptions& options,
                           const juce::File& output,
                           const std::function<void (double)>& progress)
{
    // Open the output before the work, so an unwritable path fails at once.
    juce::TemporaryFile temporary (output);
    // Declared after temporary, as is the writer below, so on an early return the file is closed
    // before TemporaryFile tries to delete it.
    auto stream = std::make_unique<juce::FileOutputStream> (temporary.getFile());

    if (!stream->openedOk())
        return {"cannot write '" + output.getFullPathName() + "'", {}};

    const auto rate = audio.rate;
    const auto channels = audio.samples.getNumChannels();
    const auto length = audio.samples.getNumSamples();
    const auto block = options.blockSize;

    // Process the audio followed by silence, then drop the latency from the start.
    juce::AudioBuffer<float> work (channels, length + latencyPadding);
    work.clear();
    for (int c = 0; c < channels; ++c)
        work.copyFrom (c, 0, audio.samples, c, 0, length);

    // The channel layout, rate and block size are set before prepareToPlay, so the processor can
    // read them while it prepares. The same processor passes through here once per file in a
    // batch, so each file gets its own prepare and release.
    processor.setPlayConfigDetails (channels, channels, rate, block);
    processor.prepareToPlay (rate, block);

    juce::MidiBuffer midi;

    for (int start = 0; start < work.getNumSamples(); start += block)
    {
        // The last block may be shorter: 48064 samples in blocks of 512 make 93 full blocks and
        // one of 448.
        const auto count = juce::jmin (block, work.getNumSamples() - start);
        // The view refers to work's memory and owns none of it, so processBlock writes its result
        // straight into work.
        juce::AudioBuffer<float> view (work.getArrayOfWritePointers(), channels, start, count);
        processor.processBlock (view, midi);
        progress ((double) (start + count) / work.getNumSamples());
    }

    processor.releaseResources();

    // The limit keeps latency + length inside work, so the aligned view below cannot run past its
    // end.
    const auto latency = juce::jlimit (0, latencyPadding, processor.getLatencySamples());

    juce::WavAudioFormat wav;
    // The stream is passed as a plain pointer so that stream still owns it if no writer can be
    // made for this format. Once a writer exists, ownership has to be released, or the stream
    // would be deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int) channels, options.bitsPerSample(), {}, 0));

    if (writer == nullptr)
        return {"cannot write a " + juce::String (options.bitsPerSample()) + "-bit WAV file at " +
                    juce::String (rate) + " Hz",
                {}};

    stream.release(); // the writer owns the stream now

    juce::AudioBuffer<float> aligned (work.getArrayOfWritePointers(), channels, latency, length);

    if (!writer->writeFromAudioSampleBuffer (aligned, 0, length) || !writer->flush())
        return {"writing '" + output.getFullPathName() + "' failed", {}};

    // Destroying the writer completes the WAV file and closes its stream. This must come before
    // the temporary file is moved over the target.
    writer.reset();

    if (!temporary.overwriteTargetFileWithTemporary())
        return {"cannot replace '" + output.getFullPathName() + "'", {}};

    const auto* format = options.format == RenderOptions::SampleFormat::float32 ? "32-bit float"
                         : options.format == RenderOptions::SampleFormat::int24 ? "24-bit"
                                                                                : "16-bit";
    juce::String summary;
    summary << "varlomo-render: wrote " << output.getFullPathName() << " (" << juce::String (length / rate, 2)
            << " s, " << channels << " channel" << (channels == 1 ? "" : "s") << ", " << juce::String (rate)
            << " Hz, " << format << ")\n"
            << "varlomo-render: compensated " << latency << " samples of latency\n";
    return {std::nullopt, summary};
}

/** Renders every input into the output folder, several at once, each with a processor of its
    own that carries the same settings. One progress line counts the work of all; a file that
    fails is reported and the others go on.
*/
int renderBatch (GuipluginAudioProcessor& firstProcessor,
                 const RenderOptions& options,
                 const juce::File& stateFile)
{
    // firstProcessor must already carry the settings, as only the additional processors get them
    // here. Validation and the making of processors run on this thread before any worker starts;
    // after that the workers render and this thread alone prints.
    const auto& inputs = options.inputs;
    const auto numFiles = inputs.size();

    if (!options.outputFolder.isDirectory() && !options.outputFolder.createDirectory().wasOk())
        return fail ("cannot create the output folder '" + options.outputFolder.getFullPathName() + "'",
                     exitRuntimeError);

    // Each output keeps its input's name; a name taken twice, or an output that would replace its
    // own input, fails that file before any work.
    juce::Array<juce::File> outputs;
    std::vector<std::optional<juce::String>> errors ((size_t) numFiles);

    for (int i = 0; i < numFiles; ++i)
    {
        const auto output =
            options.outputFolder.getChildFile (inputs[i].getFileNameWithoutExtension() + ".wav");
        // Looked up before this output is added, or it would find itself. With a/kick.flac and
        // b/kick.aiff, both wanting kick.wav, the first is rendered and the second fails.
        const auto earlier = outputs.indexOf (output);

        if (earlier >= 0)
            errors[(size_t) i] = "'" + inputs[i].getFullPathName() + "' would write the same file as '" +
                                 inputs[earlier].getFullPathName() + "'";
        else if (output == inputs[i])
            errors[(size_t) i] = "'" + inputs[i].getFullPathName() + "' would be replaced by its own output";

        // Added even for a file that has failed, so that outputs and inputs keep the same indices.
        outputs.add (output);
    }

    // At least one job and no more than there are files: with 3 files, no job count given and 8
    // processors, this is 3.
    const auto numJobs = juce::jlimit (
        1, juce::jmax (1, numFiles), options.jobs > 0 ? options.jobs : juce::SystemStats::getNumCpus());

    // The processors are made on this thread, as a host makes them on its message thread; the
    // workers only prepare, process and release them, as a host's audio thread does.
    std::vector<GuipluginAudioProcessor*> processors{&firstProcessor};
    std::vector<std::unique_ptr<GuipluginAudioProcessor>> ownedProcessors;

    while ((int) processors.size() < numJobs)
    {
        ownedProcessors.push_back (std::make_unique<GuipluginAudioProcessor>());
        if (const auto error = applySettings (*ownedProcessors.back(), options, stateFile))
            return fail (*error, exitRuntimeError);
        processors.push_back (ownedProcessors.back().get());
    }

    // Each fetch-and-increment hands an index to exactly one worker, so files are shared out
    // without a lock and a fast worker simply takes more of them.
    std::atomic<int> nextFile{0};
    // Atomic because workers write the fractions while this thread reads them for the progress
    // line. Atomics cannot be copied or moved, so the vector gets its full size here.
    std::vector<std::atomic<float>> fileProgress ((size_t) numFiles);
    for (auto& fraction : fileProgress)
        fraction = 0.0f;

    std::mutex finishedLock;
    std::condition_variable finishedSignal;
    std::vector<int> finished; // indices in the order the files were done
    std::vector<juce::String> summaries ((size_t) numFiles);

    // A worker writes errors[i] and summaries[i] without a lock, but only for the index it took
    // and before it adds i to finished under the lock. The printing thread reads them only after
    // it has seen i there, and the mutex makes those writes visible to it. Keep this order.
    const auto work = [&] (GuipluginAudioProcessor& processor)
    {
        for (int i = nextFile++; i < numFiles; i = nextFile++)
        {
            if (!errors[(size_t) i].has_value())
            {
                auto audio = readAudio (inputs[i], options.hostRate);

                if (auto* error = std::get_if<juce::String> (&audio))
                {
                    errors[(size_t) i] = *error;
                }
                else
                {
                    auto result =
                        renderToFile (processor,
                                      std::get<Audio> (audio),
                                      options,
                                      outputs[i],
                                      [&] (double fraction) { fileProgress[(size_t) i] = (float) fraction; });
                    errors[(size_t) i] = result.error;
                    summaries[(size_t) i] = result.summary;
                }
            }

            // Set for failed and skipped files too, so that the average can still reach 100
            // percent.
            fileProgress[(size_t) i] = 1.0f;
            const std::lock_guard<std::mutex> lock (finishedLock);
            finished.push_back (i);
            finishedSignal.notify_one();
        }
    };

    std::vector<std::thread> workers;
    // A thread copies its arguments unless they are wrapped, and the worker has to use this very
    // processor, hence std::ref.
    for (auto* processor : processors)
        workers.emplace_back (work, std::ref (*processor));

    const auto showProgress = isatty (STDERR_FILENO) != 0;
    size_t reported = 0;
    int failures = 0;

    for (;;)
    {
        std::vector<int> newlyFinished;
        {
            std::unique_lock<std::mutex> lock (finishedLock);
            // There is no predicate, so this may wake on a signal, after 100 ms or for no reason.
            // Each case is harmless, as the list is compared with reported afterwards. The timeout
            // keeps the progress line moving during long files and picks up a signal sent while
            // nobody was waiting.
            finishedSignal.wait_for (lock, std::chrono::milliseconds (100));
            // Takes only the entries not yet reported: with finished at 2, 0, 1 and reported at 1,
            // it copies 0 and 1. The lock ends with this block, so slow printing does not hold up
            // the workers.
            newlyFinished.assign (finished.begin() + (std::ptrdiff_t) reported, finished.end());
            reported = finished.size();
        }

        // Wipes the progress line so that messages start on an empty one; the line is drawn again
        // below.
        if (showProgress)
            std::fprintf (stderr, "\r\033[K");

        for (const auto i : newlyFinished)
        {
            if (const auto& error = errors[(size_t) i])
            {
                ++failures;
                std::fprintf (stderr, "varlomo-render: %s\n", error->toRawUTF8());
            }
            else
            {
                std::printf ("%s", summaries[(size_t) i].toRawUTF8());
                std::fflush (stdout);
            }
        }

        // Every index enters finished once, whether its file succeeded, failed or was skipped, so
        // this count is sure to be reached. Leaving before the redraw keeps the progress line from
        // staying on screen.
        if ((int) reported == numFiles)
            break;

        if (showProgress)
        {
            double done = 0.0;
            for (const auto& fraction : fileProgress)
                done += fraction;

            // The mean over all files, each with equal weight whatever its length: fractions of 1,
            // 0.5, 0.5 and 0 give 50 percent and 20 filled characters.
            const auto percent = (int) (100.0 * done / numFiles);
            const auto filled = percent * 40 / 100;
            std::fprintf (stderr,
                          "  [%s%s] %3d%%  %d of %d files",
                          std::string ((size_t) filled, '#').c_str(),
                          std::string ((size_t) (40 - filled), '.').c_str(),
                          percent,
                          (int) reported,
                          numFiles);
            std::fflush (stderr);
        }
    }

    // A worker may still be leaving its loop after its last file was reported. It uses locals of
    // this function by reference, so it must end before they do.
    for (auto& worker : workers)
        worker.join();

    std::printf ("varlomo-render: %d of %d files rendered into %s%s\n",
                 numFiles - failures,
                 numFiles,
                 options.outputFolder.getFullPathName().toRawUTF8(),
                 failures > 0 ? (", " + juce::String (failures) + " failed").toRawUTF8() : "");
    // One failed file is enough for a failing exit code, even though the others were written.
    return failures > 0 ? exitRuntimeError : 0;
}

int render (const juce::StringArray& arguments)
{
    // Made before the arguments are parsed, because the parser needs the processor's parameter
    // list.
    GuipluginAudioProcessor processor;

    const auto parsed = parseRenderOptions (arguments, processor.getParameters());

    if (const auto* error = std::get_if<juce::String> (&parsed))
        return fail (*error + "; try --help", exitBadOptions);

    // Refers into parsed, which therefore has to live as long as options is used.
    const auto& options = std::get<RenderOptions> (parsed);

    if (options.help)
    {
        std::printf ("%s", renderUsage().toRawUTF8());
        return 0;
    }

    auto stateFile = options.stateFile;

    if (options.preset.isNotEmpty())
    {
        const auto found = findPreset (options.preset, processor.presetManager->presetDirectory);

        if (const auto* error = std::get_if<juce::String> (&found))
            return fail (*error, exitRuntimeError);

        // A preset takes the place of a state file given in the options; the two are not combined.
        stateFile = std::get<juce::File> (found);
    }

    if (options.isBatch())
    {
        if (const auto error = applySettings (processor, options, stateFile))
            return fail (*error, exitRuntimeError);

        return renderBatch (processor, options, stateFile);
    }

    // The audio to render, at its own rate.
    Audio audio;

    // The demonstration clip is synthesised directly at the requested rate, so it is not
    // resampled. With neither the clip nor an input file, audio stays empty, which is enough for a
    // run that only writes a preset.
    if (options.demo)
    {
        audio.rate = options.hostRate.value_or (48000.0);
        audio.samples = makeDemoClip (audio.rate);
    }
    else if (options.input != juce::File())
    {
        auto read = readAudio (options.input, options.hostRate);

        if (const auto* error = std::get_if<juce::String> (&read))
            return fail (*error, exitRuntimeError);

        audio = std::move (std::get<Audio> (read));
    }

    if (const auto error = applySettings (processor, options, stateFile))
        return fail (*error, exitRuntimeError);

    // Follows applySettings, so the processor already holds the stored state and the command
    // line's values when the preset is saved. Without an output file the run ends here; otherwise
    // it goes on to render.
    if (options.presetToWrite != juce::File())
    {
        options.presetToWrite.getParentDirectory().createDirectory();

        if (!processor.presetManager->savePresetInternal (nullptr, options.presetToWrite))
            return fail ("cannot write the preset '" + options.presetToWrite.getFullPathName() + "'",
                         exitRuntimeError);

        std::printf ("varlomo-render: wrote preset %s\n",
                     options.presetToWrite.getFullPathName().toRawUTF8());

        if (options.output == juce::File())
            return 0;
    }

    // The bar appears only on a terminal and for more than 5 seconds of audio, which is 240000
    // samples at 48000 Hz.
    ProgressBar progress (isatty (STDERR_FILENO) != 0 &&
                          audio.samples.getNumSamples() > (int) (5.0 * audio.rate));

    const auto result = renderToFile (
        processor, audio, options, options.output, [&] (double fraction) { progress.update (fraction); });

    // Ends the bar's line before any error is printed, so the message does not land behind the
    // bar.
    progress.finish();

    if (result.error)
        return fail (*result.error, exitRuntimeError);

    std::printf ("%s", result.summary.toRawUTF8());
    return 0;
}
} // namespace

int main (int argc, char* argv[])
{
    // Must exist before render makes the processor and outlive it, as it sets up and shuts down
    // JUCE's message system.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray arguments;
    // Starts at 1 to skip the program name. The bytes are decoded as UTF-8 so that file names with
    // accents or other scripts survive.
    for (int i = 1; i < argc; ++i)
        arguments.add (juce::String::fromUTF8 (argv[i]));

    return render (arguments);
}

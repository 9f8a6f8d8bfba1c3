/*
 * Turns the arguments of the command-line renderer into a RenderOptions value, or into an error
 * text at the first argument it cannot use. One loop reads the options and sets aside all other
 * arguments as file names; checks that involve several options run after the loop, so they do not
 * depend on the order on the command line. Parameter settings are checked inside the loop against
 * a table built from the given processor parameters. Paths are resolved against the current
 * working directory, but no file is opened here.
 */
#include "RenderOptions.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <variant>

namespace
{
// The part of a JUCE parameter that checking a --set value needs. A switch has the range 0 to 1
// and is read by parseSwitch instead of parseNumber.
struct ParameterInfo
{
    juce::String id;
    float minimum, maximum;
    bool isSwitch;
};

// Float and bool parameters are copied in their given order. Parameters of other types are left
// out, so --set reports their IDs as unknown.
std::vector<ParameterInfo> layoutParameters (const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    std::vector<ParameterInfo> result;

    for (auto* parameter : parameters)
    {
        if (auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (parameter))
            result.push_back (
                {floatParameter->paramID, floatParameter->range.start, floatParameter->range.end, false});
        else if (auto* boolParameter = dynamic_cast<juce::AudioParameterBool*> (parameter))
            result.push_back ({boolParameter->paramID, 0.0f, 1.0f, true});
    }

    return result;
}

// The whole text has to be one finite number, apart from spaces around it: " 2.0 " gives 2, while
// "2.0dB", "nan" and an empty text give nullopt.
std::optional<float> parseNumber (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;

    // start and end point into the storage of trimmed, which has to stay alive and unchanged until
    // end has been read.
    const auto* start = trimmed.toRawUTF8();
    char* end = nullptr;
    const auto value = std::strtod (start, &end);

    // end == start means that no number was found at all; a character left at end means that
    // something follows the number.
    if (end == start || *end != '\0' || !std::isfinite (value))
        return std::nullopt;

    return (float) value;
}

// Case and outer spaces do not matter, so " ON " gives 1. Other numbers are refused, even "1.0",
// so a switch cannot get a value in between.
std::optional<float> parseSwitch (const juce::String& text)
{
    const auto lower = text.trim().toLowerCase();
    if (lower == "1" || lower == "on" || lower == "true")
        return 1.0f;
    if (lower == "0" || lower == "off" || lower == "false")
        return 0.0f;
    return std::nullopt;
}
} // namespace

// The defaults, option names and parameter IDs are plain text here, not taken from RenderOptions
// or the parameter layout, so a change to those needs an edit here as well.
juce::String renderUsage()
{
    return "usage: varlomo-render [options] INPUT OUTPUT\n"
           "       varlomo-render --demo [options] OUTPUT\n"
           "       varlomo-render --out-dir FOLDER [--jobs N] [options] INPUT...\n"
           "       varlomo-render --write-preset FILE [options]\n"
           "\n"
           "Runs an audio file (WAV, AIFF, FLAC, Ogg) through Varlomo at the file's own rate and writes a "
           "WAV\n"
           "file, aligned with the input (the plug-in's latency is trimmed from the start).\n"
           "\n"
           "options:\n"
           "  --demo                render the built-in demonstration clip instead of an input file\n"
           "  --set ID=VALUE        set a parameter by its ID (repeatable), e.g. --set driveKnob=2.0\n"
           "  --state FILE          load a saved state or preset (.rcp) first; --set values apply after it\n"
           "  --preset NAME         the same for a preset named by its path or by its name in the preset\n"
           "                        folder, e.g. --preset \"Factory/Warm Bus\"\n"
           "  --out-dir FOLDER      render every INPUT into FOLDER under its own name (as .wav)\n"
           "  --jobs N              with --out-dir: files rendered at once (default: one per core)\n"
           "  --write-preset FILE   save the settings as a preset file named after FILE\n"
           "  --block N             host block size in samples (default 512)\n"
           "  --format F            output samples: float32 (default), int24 or int16\n"
           "  --rate HZ             resample the input to this host rate first\n"
           "  --help                print this text\n"
           "\n"
           "parameter IDs: intrimKnob outtrimKnob drymixKnob driveKnob outPKnob enhanceKnob ceilingKnob\n"
           "               spatialKnob tapeKnob toneKnob lpKnob hpKnob ultraButton powerButton\n";
}

std::variant<RenderOptions, juce::String>
parseRenderOptions (const juce::StringArray& arguments,
                    const juce::Array<juce::AudioProcessorParameter*>& layout)
{
    RenderOptions options;
    juce::StringArray positional;
    const auto parameters = layoutParameters (layout);

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        // Gives the text after the first "=", or else consumes the next argument by advancing the
        // loop index, so an option may call it only once. "--block=256" and "--block 256" both
        // give "256". The next argument is taken even if it looks like an option, and "--state="
        // gives an empty text, which callers have to reject themselves.
        auto nextValue = [&]() -> std::optional<juce::String>
        {
            if (argument.contains ("="))
                return argument.fromFirstOccurrenceOf ("=", false, false);
            if (i + 1 < arguments.size())
                return arguments[++i];
            return std::nullopt;
        };

        // Without "=" this is the whole argument. The flags --help and --demo are compared with
        // the full argument instead, so "--demo=1" ends up as an unknown option.
        const auto name = argument.upToFirstOccurrenceOf ("=", false, false);

        if (argument == "--help" || argument == "-h")
        {
            options.help = true;
        }
        else if (argument == "--demo")
        {
            options.demo = true;
        }
        else if (name == "--set")
        {
            // "--set driveKnob=2.0" and "--set=driveKnob=2.0" both give "driveKnob=2.0"; substring
            // (6) drops the six characters of "--set=".
            const auto assignment =
                argument.startsWith ("--set=")
                    ? std::optional<juce::String> (argument.substring (6))
                    : (i + 1 < arguments.size() ? std::optional<juce::String> (arguments[++i])
                                                : std::nullopt);
            if (!assignment || !assignment->contains ("="))
                return juce::String ("--set needs ID=VALUE, e.g. --set driveKnob=2.0");

            // The split is at the first "=". The ID is trimmed here and the value later by its
            // parser, so "driveKnob = 2.0" passed as one argument works too.
            const auto id = assignment->upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = assignment->fromFirstOccurrenceOf ("=", false, false);
            const auto match = std::find_if (
                parameters.begin(), parameters.end(), [&] (const auto& p) { return p.id == id; });

            if (match == parameters.end())
                return "unknown parameter ID '" + id + "'";

            const auto value = match->isSwitch ? parseSwitch (text) : parseNumber (text);

            if (!value)
                return "'" + text + "' is not a valid value for " + id +
                       (match->isSwitch ? " (use 0 or 1)" : "");

            // Both limits are allowed values. A switch passes here anyway, since parseSwitch gives
            // just 0 or 1.
            if (*value < match->minimum || *value > match->maximum)
                return "value " + text + " for " + id + " is outside its range " +
                       juce::String (match->minimum) + " .. " + juce::String (match->maximum);

            // A repeated ID is not merged: each assignment stays in the list, in the order it was
            // given.
            options.parameterValues.emplace_back (id, *value);
        }
        else if (name == "--state")
        {
            const auto value = nextValue();
            if (!value || value->isEmpty())
                return juce::String ("--state needs a file");
            // getChildFile returns an absolute path as it is and resolves a relative one against
            // the working directory. Whether the file exists is not checked here.
            options.stateFile = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
        }
        else if (name == "--preset")
        {
            const auto value = nextValue();
            if (!value || value->isEmpty())
                return juce::String ("--preset needs a name or a file");
            // Kept as text, because it can be either a path or a name in the preset folder.
            options.preset = *value;
        }
        else if (name == "--write-preset")
        {
            const auto value = nextValue();
            if (!value || value->isEmpty())
                return juce::String ("--write-preset needs a file");
            options.presetToWrite = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
        }
        else if (name == "--out-dir")
        {
            const auto value = nextValue();
            if (!value || value->isEmpty())
                return juce::String ("--out-dir needs a folder");
            options.outputFolder = juce::File::getCurrentWorkingDirectory().getChildFile (*value);
        }
        else if (name == "--jobs")
        {
            const auto value = nextValue();
            // The digit check is needed because getIntValue reads leading digits and would take
            // "4x" as 4. An empty text passes that check but reads as 0, so the lower limit
            // refuses it.
            if (!value || !value->containsOnly ("0123456789") || value->getIntValue() < 1 ||
                value->getIntValue() > 256)
                return juce::String ("--jobs needs a whole number from 1 to 256");
            options.jobs = value->getIntValue();
        }
        else if (name == "--block")
        {
            const auto value = nextValue();
            if (!value || !value->containsOnly ("0123456789") || value->getIntValue() < 1 ||
                value->getIntValue() > 65536)
                return juce::String ("--block needs a whole number from 1 to 65536");
            options.blockSize = value->getIntValue();
        }
        else if (name == "--format")
        {
            const auto value = nextValue();
            // The names have to match exactly, including case. A missing value falls through to
            // the error as well.
            if (value && *value == "float32")
                options.format = RenderOptions::SampleFormat::float32;
            else if (value && *value == "int24")
                options.format = RenderOptions::SampleFormat::int24;
            else if (value && *value == "int16")
                options.format = RenderOptions::SampleFormat::int16;
            else
                return juce::String ("--format needs float32, int24 or int16");
        }
        else if (name == "--rate")
        {
            const auto value = nextValue();
            const auto rate = value ? parseNumber (*value) : std::nullopt;
            if (!rate || *rate < 8000.0f || *rate > 384000.0f)
                return juce::String ("--rate needs a sample rate from 8000 to 384000 Hz");
            // A float holds whole numbers of this size exactly, so 44100 or 384000 reaches the
            // double unchanged.
            options.hostRate = (double) *rate;
        }
        else if (argument.startsWith ("-") && argument.length() > 1)
        {
            // A lone "-" is taken as a file name by the branch below. A file whose name begins
            // with a dash can be given as "./-name.wav".
            return "unknown option '" + argument + "'";
        }
        else
        {
            // What a file name stands for is settled after the loop, since --demo or --out-dir may
            // still follow.
            positional.add (argument);
        }
    }

    // Help skips the checks between options below, but a bad argument anywhere on the command line
    // has already returned its error.
    if (options.help)
        return options;

    if (options.stateFile != juce::File() && options.preset.isNotEmpty())
        return juce::String ("use either --state or --preset");

    const auto cwd = juce::File::getCurrentWorkingDirectory();

    // In a batch all file names are inputs, and output and input stay unset.
    if (options.isBatch())
    {
        if (options.demo)
            return juce::String ("--out-dir renders input files, not --demo");
        if (options.presetToWrite != juce::File())
            return juce::String ("--write-preset does not go with --out-dir");
        if (positional.isEmpty())
            return juce::String ("--out-dir needs at least one INPUT file");

        for (const auto& path : positional)
            options.inputs.add (cwd.getChildFile (path));

        return options;
    }

    // 0 means that --jobs was not given; the option itself accepts nothing below 1.
    if (options.jobs != 0)
        return juce::String ("--jobs works with --out-dir");

    // With no file names and no --demo, only the preset is asked for. Otherwise the usual file
    // names are required, and the result asks for both the preset and the render.
    if (options.presetToWrite != juce::File() && positional.isEmpty() && !options.demo)
        return options;

    // The output is the last name: index 0 with --demo, index 1 after the input otherwise.
    const auto expected = options.demo ? 1 : 2;

    if (positional.size() != expected)
        return options.demo ? juce::String ("--demo takes one file name: the output")
                            : juce::String ("need an INPUT and an OUTPUT file");
    options.output = cwd.getChildFile (positional[expected - 1]);

    if (!options.demo)
        options.input = cwd.getChildFile (positional[0]);

    return options;
}

#pragma once

#include "models/Catalogue.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

/** The plug-in's parameters, built from one table.

    The table gives each parameter's ID, name, range, step, default and kind in host order; the
    parameter layout, the raw value handles and the per-block snapshot all come from it, so a new
    parameter is one entry in Index and one row here (and a name in ParameterIds when other code
    addresses it by ID). The IDs are stored in the host's projects and in preset files, so they
    never change; each parameter's label is its ID.
*/
class Parameters
{
public:
    /** The position of each parameter in the table and in host order. */
    enum Index : size_t
    {
        inputTrim,
        outputTrim,
        dryMix,
        bias,
        output,
        enhancer,
        headroom,
        spatial,
        tape,
        tone,
        lowPass,
        highPass,
        ultra,
        power,
        numParameters
    };

    /** A number with a range and step (an AudioParameterFloat) or an on/off switch (an
        AudioParameterBool, on when the default is not 0).
    */
    enum class Kind
    {
        number,
        toggle
    };

    /** One row of the table. Range and step are unused for a toggle. */
    struct Info
    {
        Index index;
        const char* id;
        const char* name;
        Kind kind;
        float minimum, maximum, step, defaultValue;
    };

    static constexpr std::array<Info, numParameters> table{{
        {inputTrim, "intrimKnob", "Input Adj", Kind::number, -12.0f, 12.0f, 0.1f, 0.0f},
        {outputTrim, "outtrimKnob", "Output Adj", Kind::number, -12.0f, 12.0f, 0.1f, 0.0f},
        {dryMix, "drymixKnob", "Dry Mix", Kind::number, 0.0f, 100.0f, 0.01f, 100.0f},
        {bias, "driveKnob", "Bias", Kind::number, 0.1f, 3.0f, 0.01f, Catalogue::defaultBias<float>},
        {output, "outPKnob", "Output", Kind::number, -10.0f, 10.0f, 0.01f, 0.0f},
        {enhancer, "enhanceKnob", "Enhancer", Kind::number, 0.0f, 0.5f, 0.01f, 0.0f},
        {headroom, "ceilingKnob", "Headroom", Kind::number, -12.0f, 12.0f, 0.01f, 12.0f},
        {spatial, "spatialKnob", "Tape Spactial Effect", Kind::number, -1.0f, 1.0f, 0.01f, 0.0f},
        {tape, "tapeKnob", "Tape Selector", Kind::number, 1.0f, 4.0f, 1.0f, 1.0f},
        {tone, "toneKnob", "Tone Selector", Kind::number, 1.0f, 4.0f, 1.0f, 1.0f},
        {lowPass, "lpKnob", "Low Pass Filter", Kind::number, 8000.0f, 20000.0f, 1.0f, 20000.0f},
        {highPass, "hpKnob", "High Pass Filter", Kind::number, 20.0f, 110.0f, 1.0f, 20.0f},
        {ultra, "ultraButton", "Ultra Mode", Kind::toggle, 0.0f, 1.0f, 1.0f, 0.0f},
        {power, "powerButton", "Power Switch", Kind::toggle, 0.0f, 1.0f, 1.0f, 1.0f},
    }};

    /** The ID of a parameter. */
    static constexpr const char* idOf (Index index) noexcept { return table[index].id; }

    /** Every parameter, in host order. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    /** The parameter values of one block, read once from the raw value handles. */
    struct Snapshot
    {
        std::array<float, numParameters> values{};

        float operator[] (Index index) const noexcept { return values[index]; }
        int asInt (Index index) const noexcept { return (int) values[index]; }
        bool isOn (Index index) const noexcept { return values[index] != 0.0f; }
    };

    /** Binds the raw value handles of the state's parameters, which must have been built from
        createLayout, and reads the values they hold now as the defaults: a parameter holds its
        default snapped to its step (Bias 1.5262 reads as 1.53).
    */
    explicit Parameters (juce::AudioProcessorValueTreeState& state);

    /** Every value as it is now; a value that is not a number reads as the parameter's default.
        Any thread.
    */
    Snapshot read() const noexcept;

private:
    std::array<std::atomic<float>*, numParameters> rawValues{};
    Snapshot defaults;
};

static_assert (
    []
    {
        for (size_t i = 0; i < Parameters::table.size(); ++i)
            if (Parameters::table[i].index != i)
                return false;

        return true;
    }(),
    "Parameters::table lists the parameters in Index order");

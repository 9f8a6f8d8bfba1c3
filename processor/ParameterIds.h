#pragma once

#include "Parameters.h"

#include <array>

/** The parameter IDs by name, for the parts of the plug-in that address a parameter by its ID
    (attachments, tests, the renderer). The strings themselves live in Parameters::table.
*/
namespace ParameterIds
{
inline constexpr const char* intrimKnob = Parameters::idOf (Parameters::inputTrim);
inline constexpr const char* outtrimKnob = Parameters::idOf (Parameters::outputTrim);
inline constexpr const char* drymixKnob = Parameters::idOf (Parameters::dryMix);
inline constexpr const char* driveKnob = Parameters::idOf (Parameters::bias);
inline constexpr const char* outPKnob = Parameters::idOf (Parameters::output);
inline constexpr const char* enhanceKnob = Parameters::idOf (Parameters::enhancer);
inline constexpr const char* ceilingKnob = Parameters::idOf (Parameters::headroom);
inline constexpr const char* spatialKnob = Parameters::idOf (Parameters::spatial);
inline constexpr const char* tapeKnob = Parameters::idOf (Parameters::tape);
inline constexpr const char* toneKnob = Parameters::idOf (Parameters::tone);
inline constexpr const char* lpKnob = Parameters::idOf (Parameters::lowPass);
inline constexpr const char* hpKnob = Parameters::idOf (Parameters::highPass);
inline constexpr const char* ultraButton = Parameters::idOf (Parameters::ultra);
inline constexpr const char* powerButton = Parameters::idOf (Parameters::power);

/** Every ID in host order. */
inline constexpr auto all = []
{
    std::array<const char*, Parameters::numParameters> ids{};

    for (size_t i = 0; i < ids.size(); ++i)
        ids[i] = Parameters::table[i].id;

    return ids;
}();
} // namespace ParameterIds

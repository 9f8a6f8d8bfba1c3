#pragma once

#include <array>

/** The fourteen parameter IDs in host order. Every part of the plug-in addresses parameters by
    these strings; they are stored in the host's projects and in preset files, so they never change.
*/
namespace ParameterIds
{
inline constexpr const char* intrimKnob = "intrimKnob";
inline constexpr const char* outtrimKnob = "outtrimKnob";
inline constexpr const char* drymixKnob = "drymixKnob";
inline constexpr const char* driveKnob = "driveKnob";
inline constexpr const char* outPKnob = "outPKnob";
inline constexpr const char* enhanceKnob = "enhanceKnob";
inline constexpr const char* ceilingKnob = "ceilingKnob";
inline constexpr const char* spatialKnob = "spatialKnob";
inline constexpr const char* tapeKnob = "tapeKnob";
inline constexpr const char* toneKnob = "toneKnob";
inline constexpr const char* lpKnob = "lpKnob";
inline constexpr const char* hpKnob = "hpKnob";
inline constexpr const char* ultraButton = "ultraButton";
inline constexpr const char* powerButton = "powerButton";

inline constexpr std::array<const char*, 14> all{intrimKnob,
                                                 outtrimKnob,
                                                 drymixKnob,
                                                 driveKnob,
                                                 outPKnob,
                                                 enhanceKnob,
                                                 ceilingKnob,
                                                 spatialKnob,
                                                 tapeKnob,
                                                 toneKnob,
                                                 lpKnob,
                                                 hpKnob,
                                                 ultraButton,
                                                 powerButton};
} // namespace ParameterIds

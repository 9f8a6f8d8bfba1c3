# The tape catalogue. models/catalogue.json is the only place that holds the slot names, the level
# trims and the Bias operating point; configuring turns it into the header models/Catalogue.h
# (namespace Catalogue) in the build tree, which the target VarlomoCatalogue puts on the include
# path. The plug-in and the reference machines (tools/tapesim, also when built on its own) read
# the header; the Python tools read the JSON. An edited catalogue configures the build again.

set(VARLOMO_CATALOGUE_JSON "${CMAKE_CURRENT_LIST_DIR}/../models/catalogue.json")
cmake_path(NORMAL_PATH VARLOMO_CATALOGUE_JSON)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VARLOMO_CATALOGUE_JSON}")

# A name or file name of the catalogue, checked to be fit for a C++ string literal.
function(varlomo_catalogue_name json out)
    string(JSON name GET "${json}" ${ARGN})
    if(NOT name MATCHES "^[A-Za-z0-9_.-]+$")
        string(REPLACE ";" " " where "${ARGN}")
        message(FATAL_ERROR "${VARLOMO_CATALOGUE_JSON}: ${where} is \"${name}\", not a plain name")
    endif()
    set(${out} "${name}" PARENT_SCOPE)
endfunction()

# A list of names as the body of a C++ initializer list of string literals.
function(varlomo_catalogue_names json out_list out_count)
    string(JSON count LENGTH "${json}" ${ARGN})
    if(count EQUAL 0)
        message(FATAL_ERROR "${VARLOMO_CATALOGUE_JSON}: ${ARGN} is empty")
    endif()
    set(items "")
    math(EXPR last "${count} - 1")
    foreach(i RANGE ${last})
        varlomo_catalogue_name("${json}" name ${ARGN} ${i})
        list(APPEND items "\"${name}\"")
    endforeach()
    list(JOIN items ", " joined)
    set(${out_list} "${joined}" PARENT_SCOPE)
    set(${out_count} ${count} PARENT_SCOPE)
endfunction()

# A number of the catalogue, written there as a string, as a double literal and a float literal
# with the same digits (CMake's own JSON reader would print a number back with 17 digits).
function(varlomo_catalogue_number json out_double out_float)
    string(JSON text GET "${json}" ${ARGN})
    if(NOT text MATCHES "^-?(0|[1-9][0-9]*)(\\.[0-9]+)?([eE][-+]?[0-9]+)?$")
        string(REPLACE ";" " " where "${ARGN}")
        message(FATAL_ERROR "${VARLOMO_CATALOGUE_JSON}: ${where} is \"${text}\", not a decimal number")
    endif()
    if(NOT text MATCHES "[.eE]")
        string(APPEND text ".0")
    endif()
    set(${out_double} "${text}" PARENT_SCOPE)
    set(${out_float} "${text}f" PARENT_SCOPE)
endfunction()

file(READ "${VARLOMO_CATALOGUE_JSON}" catalogue)
varlomo_catalogue_names("${catalogue}" tape_names num_tapes tapes)
varlomo_catalogue_names("${catalogue}" tone_names num_tones tones)
string(JSON num_slots LENGTH "${catalogue}" slots)
math(EXPR expected_slots "${num_tapes} * ${num_tones}")
if(NOT num_slots EQUAL expected_slots)
    message(FATAL_ERROR "${VARLOMO_CATALOGUE_JSON}: ${num_slots} slots for ${num_tapes} tapes and ${num_tones} tones")
endif()

set(document_lines "")
set(trim_float_lines "")
set(trim_double_lines "")
math(EXPR last_slot "${num_slots} - 1")
foreach(i RANGE ${last_slot})
    varlomo_catalogue_name("${catalogue}" document slots ${i} document)
    varlomo_catalogue_number("${catalogue}" trim_double trim_float slots ${i} levelTrimDb)
    string(APPEND document_lines "    \"${document}\",\n")
    string(APPEND trim_float_lines "    ${trim_float}, // ${document}\n")
    string(APPEND trim_double_lines "    ${trim_double}, // ${document}\n")
endforeach()
varlomo_catalogue_number("${catalogue}" bias_double bias_float defaultBias)
varlomo_catalogue_number("${catalogue}" exponent_double exponent_float biasCompensationExponent)
varlomo_catalogue_number("${catalogue}" training_rate_double training_rate_float trainingRate)

set(VARLOMO_CATALOGUE_INCLUDE_DIR "${CMAKE_CURRENT_BINARY_DIR}/generated")
file(CONFIGURE OUTPUT "${VARLOMO_CATALOGUE_INCLUDE_DIR}/models/Catalogue.h" @ONLY CONTENT [=[
// Generated from models/catalogue.json by cmake/Catalogue.cmake when the build is configured.
// Edit the JSON, not this file.
#pragma once

#include <array>

/** The tape catalogue: names, slots, level trims and the Bias operating point.

    The numbers come in float (the plug-in) and double (the reference machines), both written
    with the digits of the catalogue, e.g. Catalogue::defaultBias<float>.
*/
namespace Catalogue
{
/** The tapes, the Tape choice 1 .. numTapes. */
inline constexpr int numTapes = @num_tapes@;

/** The tones (machines), the Tone choice 1 .. numTones. */
inline constexpr int numTones = @num_tones@;

/** The slots, 1 .. numSlots: slot = numTapes x (tone - 1) + tape. */
inline constexpr int numSlots = @num_slots@;

/** The tape names, indexed by tape - 1. */
inline constexpr std::array<const char*, numTapes> tapeNames{@tape_names@};

/** The tone names, indexed by tone - 1. */
inline constexpr std::array<const char*, numTones> toneNames{@tone_names@};

/** The file name of each slot's model document under resources/models/, indexed by slot - 1. */
inline constexpr std::array<const char*, numSlots> documentNames{
@document_lines@};

/** The output level compensation of each slot's model in dB, indexed by slot - 1. */
template <typename Real>
extern const std::array<Real, numSlots> levelTrimDb;

template <>
inline constexpr std::array<float, numSlots> levelTrimDb<float>{
@trim_float_lines@};

template <>
inline constexpr std::array<double, numSlots> levelTrimDb<double>{
@trim_double_lines@};

/** The default of the Bias parameter, the level gain into the models that the reference
    machines are aligned at.
*/
template <typename Real>
extern const Real defaultBias;

template <>
inline constexpr float defaultBias<float> = @bias_float@;

template <>
inline constexpr double defaultBias<double> = @bias_double@;

/** The output stage scales the processed signal by 1 / Bias^biasCompensationExponent, which
    undoes part of the Bias gain of the input stage.
*/
template <typename Real>
extern const Real biasCompensationExponent;

template <>
inline constexpr float biasCompensationExponent<float> = @exponent_float@;

template <>
inline constexpr double biasCompensationExponent<double> = @exponent_double@;

/** The sample rate in Hz the model documents were trained at. A model run at another rate
    feeds its recurrent state back from run rate / trainingRate steps ago.
*/
inline constexpr double trainingRate = @training_rate_double@;
} // namespace Catalogue
]=])

add_library(VarlomoCatalogue INTERFACE)
target_include_directories(VarlomoCatalogue INTERFACE "${VARLOMO_CATALOGUE_INCLUDE_DIR}")

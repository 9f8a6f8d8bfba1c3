#pragma once

#include "Parameters.h"

#include <string>

namespace vtrain
{
/** The float widened to double, written as the shortest decimal that reads back to that double, in
    the notation of Python's repr: fixed for decimal exponents -4 to 15 (with ".0" for whole numbers),
    scientific otherwise ("2.0741290427395143e-06", "1e-05"). */
std::string formatWeight (float value);

/** The stored form of a model document: one line of ASCII JSON, no trailing newline, members in
    the order model_data, state_dict; separators ", " and ": ". The gate bias is split into two equal
    halves (exact in float), which the loader adds back to the same value. */
std::string modelDocument (const Parameters& p);

/** Reads a document of a plain 40-unit model (any member order, spacing or notation) through the
    plug-in's loader (RT_LSTM::load_json), so the weights are the ones the plug-in runs; the two gate
    biases are added in float. Throws std::runtime_error (or the JSON library's exceptions) when the
    document is not such a model. */
Parameters readModelDocument (const std::string& text);

/** File helpers; throw std::runtime_error on failure. The write goes through a temporary file that
    is renamed over the target, so a reader never sees half a document. */
std::string readTextFile (const std::string& path);
void writeFileAtomically (const std::string& path, const std::string& contents);
} // namespace vtrain

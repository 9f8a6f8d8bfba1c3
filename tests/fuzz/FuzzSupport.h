#pragma once

#include <cstddef>
#include <cstdint>

// The entry points libFuzzer calls; each fuzzer defines the test and may define the initialiser.
extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

/** Gives every fuzzer the environment of a host: a JUCE message manager for the whole run, and
    HOME in a scratch folder, so that the preset folder the processor creates lands there.
*/
void initialiseFuzzingEnvironment();

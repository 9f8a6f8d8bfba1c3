#pragma once

/** Gives every fuzzer the environment of a host: a JUCE message manager for the whole run, and
    HOME in a scratch folder, so that the preset folder the processor creates lands there.
*/
void initialiseFuzzingEnvironment();

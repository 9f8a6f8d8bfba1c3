#pragma once

#include <string>
#include <vector>

/** Mono audio read from or written to a RIFF WAVE file. */
struct WavData
{
    double sampleRate = 96000.0;
    std::vector<float> samples;
};

/** Reads a mono WAVE file (IEEE float 32-bit or PCM 16/24/32-bit). Returns false with a
    message in `error` on failure; a multi-channel file is refused. */
bool readWav (const std::string& path, WavData& out, std::string& error);

/** Writes a mono IEEE float 32-bit WAVE file. */
bool writeWav (const std::string& path, const WavData& data, std::string& error);

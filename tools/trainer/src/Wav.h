#pragma once

#include <string>
#include <vector>

namespace vtrain
{
struct MonoAudio
{
    std::vector<float> samples;
    double sampleRate = 0.0;
};

/** Reads a RIFF WAVE file: 32-bit float or 16/24/32-bit integer PCM, first channel only.
    Throws std::runtime_error when the file cannot be read or has another format. */
MonoAudio readWav (const std::string& path);

/** Writes a mono 32-bit float WAVE file; throws std::runtime_error on failure. */
void writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate);
} // namespace vtrain

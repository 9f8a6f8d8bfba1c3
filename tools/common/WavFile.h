#pragma once

#include <string>
#include <vector>

/** Mono audio read from a RIFF WAVE file, at the file's own sample rate. */
struct WavData
{
    double sampleRate = 0.0;
    std::vector<float> samples;
};

/** Reads a mono WAVE file: 32-bit IEEE float, or 16-, 24- or 32-bit integer PCM scaled to
    [-1, 1). Throws std::runtime_error, naming the file, when it cannot be opened, is not a WAVE
    file, has no format or no data chunk, has more than one channel, or another sample format.
    A data chunk cut short by the end of the file gives the whole samples it holds.
*/
WavData readWav (const std::string& path);

/** Writes a mono 32-bit IEEE float WAVE file at sampleRate (rounded to whole hertz). Throws
    std::runtime_error, naming the file, when it cannot be written.
*/
void writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate);

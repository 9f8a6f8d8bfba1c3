/*
 * Reads WAVE files into mono float samples and writes mono float samples back out as WAVE. The
 * reader loads the whole file into memory and walks its chunks: the format chunk sets how samples
 * are decoded, and the first data chunk ends the walk and returns the audio, so the format has to
 * come before the data. The writer builds the complete file image in a string before any of it
 * goes to disk. Both sides go through small helpers that fix the byte order as little-endian, and
 * failures are reported as std::runtime_error with the path in the message.
 */
#include "Wav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vtrain
{
namespace
{
    uint32_t u32 (const unsigned char* p)
    {
        return uint32_t (p[0]) | uint32_t (p[1]) << 8 | uint32_t (p[2]) << 16 | uint32_t (p[3]) << 24;
    }
    uint16_t u16 (const unsigned char* p)
    {
        return uint16_t (p[0] | p[1] << 8);
    }

    void put32 (std::string& s, uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            s.push_back (char ((v >> (8 * i)) & 0xff));
    }
    void put16 (std::string& s, uint16_t v)
    {
        s.push_back (char (v & 0xff));
        s.push_back (char (v >> 8));
    }
} // namespace

MonoAudio readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot open " + path);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto* d = reinterpret_cast<const unsigned char*> (bytes.data());
    if (bytes.size() < 12 || std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 8, "WAVE", 4) != 0)
        throw std::runtime_error (path + " is not a WAVE file");

    int format = 0, channels = 0, bits = 0;
    double rate = 0.0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size())
    {
        const uint32_t size = u32 (d + pos + 4);
        const unsigned char* body = d + pos + 8;
        const size_t available = bytes.size() - (pos + 8);
        if (std::memcmp (d + pos, "fmt ", 4) == 0 && size >= 16 && available >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            rate = u32 (body + 4);
            bits = u16 (body + 14);
            if (format == 0xfffe && size >= 26)
                format = u16 (body + 24); // the sub-format's first two bytes are the format tag
        }
        else if (std::memcmp (d + pos, "data", 4) == 0)
        {
            if (channels < 1 || (format != 1 && format != 3))
                throw std::runtime_error (path + ": unsupported WAVE format");
            const size_t frameBytes = size_t (channels) * size_t (bits / 8);
            // The smaller of the declared size and the bytes present counts, so a file cut short
            // yields the frames it still has. Division drops a partial last frame: 10 bytes of
            // 4-byte frames give 2.
            const size_t frames = std::min<size_t> (size, available) / frameBytes;
            MonoAudio audio;
            audio.sampleRate = rate;
            audio.samples.resize (frames);
            for (size_t i = 0; i < frames; ++i)
            {
                // Only the first channel of each frame is read; the others are stepped over.
                const unsigned char* s = body + i * frameBytes;
                // Integer samples are scaled to -1 up to just under 1. The 24-bit case fills the
                // top three bytes, then shifts down by 8 to carry the sign: ff ff ff becomes -1,
                // not 16777215.
                float v = 0.0f;
                if (format == 3 && bits == 32)
                    std::memcpy (&v, s, 4);
                else if (format == 1 && bits == 16)
                    v = float (int16_t (u16 (s))) / 32768.0f;
                else if (format == 1 && bits == 24)
                    v = float (
                            int32_t (uint32_t (s[0]) << 8 | uint32_t (s[1]) << 16 | uint32_t (s[2]) << 24) >>
                            8) /
                        8388608.0f;
                else if (format == 1 && bits == 32)
                    v = float (double (int32_t (u32 (s))) / 2147483648.0);
                else
                    throw std::runtime_error (path + ": unsupported sample size");
                audio.samples[i] = v;
            }
            return audio;
        }
        // Chunks start on even offsets, so an odd size has a pad byte: size 5 advances 8 + 5 + 1 =
        // 14.
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error (path + " has no audio data");
}

void writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    const uint32_t dataBytes = uint32_t (samples.size() * 4);
    std::string s;
    s.append ("RIFF");
    // 36 counts what follows this field before the samples: 4 for WAVE, 24 for the format chunk, 8
    // for the data header.
    put32 (s, 36 + dataBytes);
    s.append ("WAVEfmt ");
    put32 (s, 16);
    put16 (s, 3);
    put16 (s, 1);
    put32 (s, uint32_t (sampleRate));
    put32 (s, uint32_t (sampleRate) * 4);
    put16 (s, 4);
    put16 (s, 32);
    s.append ("data");
    put32 (s, dataBytes);
    const size_t header = s.size();
    s.resize (header + dataBytes);
    std::memcpy (&s[header], samples.data(), dataBytes);
    std::ofstream out (path, std::ios::binary);
    out.write (s.data(), std::streamsize (s.size()));
    // A failed open also shows here, since writing to a failed stream leaves it failed.
    if (!out)
        throw std::runtime_error ("cannot write " + path);
}
} // namespace vtrain

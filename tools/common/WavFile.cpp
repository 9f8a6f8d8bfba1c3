/*
 * Converts between mono WAVE files and vectors of float samples. Reading loads the whole file into
 * memory, walks its chunks from byte 12, remembers the format fields and decodes the first data
 * chunk it meets, so the format has to come before the data. Writing builds the complete file
 * image in a string and hands it to the stream in one call. Header fields and integer samples go
 * through the little-endian helpers, while float samples are copied as raw memory both ways, which
 * relies on a little-endian host.
 */
#include "WavFile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace
{
// Each byte is widened before its shift, because a plain int could not hold a top byte of 0x80 or
// more moved up by 24. The bytes 44 AC 00 00 give 0xAC44, which is 44100.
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

constexpr int pcm = 1;
constexpr int ieeeFloat = 3;
constexpr int extensible = 0xfffe;

// The caller must have checked the format and width already: whatever is neither float, 16-bit nor
// 24-bit is read as a 32-bit integer.
float sampleAt (const unsigned char* p, int format, int bits)
{
    if (format == ieeeFloat)
    {
        float v;
        // Copied rather than read through a float pointer, since the sample's place in the file
        // gives no alignment.
        std::memcpy (&v, p, 4);
        return v;
    }
    if (bits == 16)
        return float (int16_t (u16 (p))) / 32768.0f;
    // The three bytes go into the top of the word so that their sign bit becomes bit 31; shifting
    // back down by 8 then extends the sign. FF FF FF becomes 0xFFFFFF00, then -1.
    if (bits == 24)
        return float (int32_t (uint32_t (p[0]) << 8 | uint32_t (p[1]) << 16 | uint32_t (p[2]) << 24) >> 8) /
               8388608.0f;
    return float (double (int32_t (u32 (p))) / 2147483648.0);
}
} // namespace

WavData readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (!in)
        throw std::runtime_error ("cannot open " + path);
    const std::string bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto* d = reinterpret_cast<const unsigned char*> (bytes.data());
    // The length test comes first so that neither comparison reads past the end of a short file.
    if (bytes.size() < 12 || std::memcmp (d, "RIFF", 4) != 0 || std::memcmp (d + 8, "WAVE", 4) != 0)
        throw std::runtime_error (path + " is not a WAVE file");

    bool haveFormat = false;
    int format = 0, channels = 0, bits = 0;
    double rate = 0.0;
    size_t pos = 12;
    while (pos + 8 <= bytes.size())
    {
        const uint32_t size = u32 (d + pos + 4);
        const unsigned char* body = d + pos + 8;
        // The declared size can exceed what the file holds. A chunk that claims 1000 bytes with
        // 400 left counts as 400.
        const size_t available = std::min<size_t> (size, bytes.size() - (pos + 8));
        if (std::memcmp (d + pos, "fmt ", 4) == 0 && available >= 16)
        {
            haveFormat = true;
            format = u16 (body);
            channels = u16 (body + 2);
            rate = u32 (body + 4);
            bits = u16 (body + 14);
            if (format == extensible && available >= 26)
                format = u16 (body + 24); // the sub-format's first two bytes are the format tag
        }
        else if (std::memcmp (d + pos, "data", 4) == 0)
        {
            if (!haveFormat)
                throw std::runtime_error (path + " has no format chunk before its data");
            if (channels != 1)
                throw std::runtime_error (path + " has " + std::to_string (channels) +
                                          " channels; only mono files are read");
            if (!((format == ieeeFloat && bits == 32) ||
                  (format == pcm && (bits == 16 || bits == 24 || bits == 32))))
                throw std::runtime_error (path + ": unsupported sample format (" + std::to_string (bits) +
                                          "-bit " +
                                          (format == ieeeFloat ? "float"
                                           : format == pcm     ? "PCM"
                                                               : "coded") +
                                          ")");
            const size_t bytesPerSample = size_t (bits / 8);
            WavData audio;
            audio.sampleRate = rate;
            // The division drops a partial last sample: 10 bytes of 24-bit audio give 3 samples.
            audio.samples.resize (available / bytesPerSample);
            for (size_t i = 0; i < audio.samples.size(); ++i)
                audio.samples[i] = sampleAt (body + i * bytesPerSample, format, bits);
            return audio;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: size 5 moves on
        // by 8 + 5 + 1 = 14. The step uses the declared size, so a chunk running past the end
        // stops the loop.
        pos += 8 + size_t (size) + (size & 1);
    }
    throw std::runtime_error (path + " has no audio data");
}

void writeWav (const std::string& path, const std::vector<float>& samples, double sampleRate)
{
    const auto dataBytes = uint32_t (samples.size() * 4);
    const auto rate = uint32_t (sampleRate + 0.5);
    std::string s;
    s.append ("RIFF");
    // The RIFF size counts what follows its own field: 4 for WAVE, 8 + 16 for the format chunk, 8
    // for the data header, then the samples.
    put32 (s, 36 + dataBytes);
    s.append ("WAVEfmt ");
    put32 (s, 16);
    put16 (s, ieeeFloat);
    put16 (s, 1);
    put32 (s, rate);
    // Bytes per second, then bytes per frame, for one channel of 4-byte samples.
    put32 (s, rate * 4);
    put16 (s, 4);
    put16 (s, 32);
    s.append ("data");
    put32 (s, dataBytes);
    const size_t header = s.size();
    s.resize (header + dataBytes);
    std::memcpy (&s[header], samples.data(), dataBytes);

    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (s.data(), std::streamsize (s.size()));
    // This also catches a failed open, because writing to a stream without a file leaves it in a
    // failed state.
    if (!out)
        throw std::runtime_error ("cannot write " + path);
}

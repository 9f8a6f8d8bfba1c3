/*
 * Reads and writes mono WAVE files, converting between their little-endian bytes and float
 * samples. The reader loads the whole file, walks its chunks, remembers the format from the fmt
 * chunk and returns as soon as it has decoded the data chunk, so fmt has to come first. The writer
 * produces one fixed layout, a 16-byte fmt chunk followed by 32-bit float data. Both report
 * failure by returning false with a message that includes the path.
 */
#include "WavFile.h"

#include <cstdint>
#include <cstring>
#include <fstream>

namespace
{
uint32_t u32 (const unsigned char* p)
{
    // The top byte is widened to unsigned first, since shifting it as an int could run into the
    // sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t) p[3] << 24);
}
uint16_t u16 (const unsigned char* p)
{
    return (uint16_t) (p[0] | (p[1] << 8));
}

void put32 (std::ofstream& f, uint32_t v)
{
    // Splitting the value by shifts gives little-endian output whatever the host's byte order.
    const unsigned char b[4] = {
        (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24)};
    f.write ((const char*) b, 4);
}
void put16 (std::ofstream& f, uint16_t v)
{
    const unsigned char b[2] = {(unsigned char) v, (unsigned char) (v >> 8)};
    f.write ((const char*) b, 2);
}
} // namespace

// On failure `out` may already hold a new sample rate or partly decoded samples, so use it only
// after a true result.
bool readWav (const std::string& path, WavData& out, std::string& error)
{
    std::ifstream f (path, std::ios::binary);
    if (!f)
    {
        error = "cannot open " + path;
        return false;
    }
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> d ((std::istreambuf_iterator<char> (f)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp (d.data(), "RIFF", 4) != 0 || std::memcmp (d.data() + 8, "WAVE", 4) != 0)
    {
        error = path + " is not a WAVE file";
        return false;
    }
    int format = 0, channels = 0, bits = 0;
    size_t pos = 12;
    while (pos + 8 <= d.size())
    {
        const uint32_t size = u32 (d.data() + pos + 4);
        const unsigned char* body = d.data() + pos + 8;
        // A chunk that claims more bytes than the file holds is cut to what is there, so a
        // truncated recording still yields its samples.
        const size_t avail = std::min<size_t> (size, d.size() - pos - 8);
        if (std::memcmp (d.data() + pos, "fmt ", 4) == 0 && avail >= 16)
        {
            format = u16 (body);
            channels = u16 (body + 2);
            out.sampleRate = u32 (body + 4);
            bits = u16 (body + 14);
            // The extensible format keeps the real format code in the first two bytes of its
            // sub-format field, at offset 24.
            if (format == 0xFFFE && avail >= 26)
                format = u16 (body + 24);
        }
        else if (std::memcmp (d.data() + pos, "data", 4) == 0)
        {
            // The count is still 0 if no fmt chunk has been read, so such a file is refused here
            // too.
            if (channels != 1)
            {
                error = path + ": only mono files are processed";
                return false;
            }
            const size_t bytes = (size_t) bits / 8;
            const size_t n = avail / bytes;
            out.samples.resize (n);
            for (size_t i = 0; i < n; ++i)
            {
                const unsigned char* p = body + i * bytes;
                if (format == 3 && bits == 32)
                {
                    float v;
                    std::memcpy (&v, p, 4);
                    out.samples[i] = v;
                }
                else if (format == 1 && bits == 16)
                    out.samples[i] = (float) ((int16_t) u16 (p) / 32768.0);
                else if (format == 1 && bits == 24)
                    out.samples[i] =
                        (float) ((int32_t) ((p[0] << 8) | (p[1] << 16) | ((uint32_t) p[2] << 24)) /
                                 2147483648.0);
                else if (format == 1 && bits == 32)
                    out.samples[i] = (float) ((int32_t) u32 (p) / 2147483648.0);
                else
                {
                    error = path + ": unsupported sample format";
                    return false;
                }
            }
            return true;
        }
        // Chunks start at even offsets, so an odd size is followed by a pad byte: size 5 advances
        // by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    error = path + ": no data chunk";
    return false;
}

bool writeWav (const std::string& path, const WavData& data, std::string& error)
{
    std::ofstream f (path, std::ios::binary);
    if (!f)
    {
        error = "cannot write " + path;
        return false;
    }
    const uint32_t bytes = (uint32_t) (data.samples.size() * 4);
    const uint32_t rate = (uint32_t) (data.sampleRate + 0.5);
    f.write ("RIFF", 4);
    // The RIFF size excludes its own 8-byte header: 4 for WAVE, 24 for the fmt chunk, 8 for the
    // data header, then the samples.
    put32 (f, 36 + bytes);
    f.write ("WAVEfmt ", 8);
    put32 (f, 16);
    put16 (f, 3);
    put16 (f, 1);
    put32 (f, rate);
    put32 (f, rate * 4);
    put16 (f, 4);
    put16 (f, 32);
    f.write ("data", 4);
    put32 (f, bytes);
    f.write ((const char*) data.samples.data(), bytes);
    // A stream's error state sticks, so one test covers failures reported by any earlier write.
    if (!f)
    {
        error = "write failed: " + path;
        return false;
    }
    return true;
}

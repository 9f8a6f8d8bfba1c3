/*
 * Loads one split of the training material into memory as pairs of input and target clips.
 * loadSplit takes the clip names from the input folder alone, reads the file of the same name from
 * the slot's folder, and stops with an exception at the first mismatch, so a returned Split has at
 * least one clip and a single sample rate.
 */
#include "Material.h"

#include "WavFile.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace vtrain
{
long long Split::samples() const
{
    long long n = 0;
    for (const auto& c : clips)
        n += (long long) c.input.size();
    return n;
}

Split loadSplit (const std::string& material, const std::string& split, int slot)
{
    namespace fs = std::filesystem;
    char slotName[16];
    std::snprintf (slotName, sizeof slotName, "slot%02d", slot);
    const fs::path inputDir = fs::path (material) / split / "input";
    const fs::path targetDir = fs::path (material) / split / slotName;
    if (!fs::is_directory (inputDir) || !fs::is_directory (targetDir))
        throw std::runtime_error ("missing " + inputDir.string() + " or " + targetDir.string());

    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator (inputDir))
        if (e.path().extension() == ".wav")
            names.push_back (e.path().filename().string());
    // Directory iteration has no defined order; sorting gives every run the same clip order.
    std::sort (names.begin(), names.end());
    if (names.empty())
        throw std::runtime_error ("no clips in " + inputDir.string());

    Split s;
    for (const auto& name : names)
    {
        auto in = readWav ((inputDir / name).string());
        auto out = readWav ((targetDir / name).string());
        // A sampleRate of 0 means that no clip has been read yet.
        if (in.sampleRate != out.sampleRate || (s.sampleRate != 0.0 && in.sampleRate != s.sampleRate))
            throw std::runtime_error ("sample rates differ at " + name);
        if (in.samples.size() != out.samples.size())
            throw std::runtime_error ("input and target lengths differ at " + name);
        s.sampleRate = in.sampleRate;
        s.clips.push_back ({name, std::move (in.samples), std::move (out.samples)});
    }
    return s;
}
} // namespace vtrain

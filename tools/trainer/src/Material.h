#pragma once

#include <string>
#include <vector>

namespace vtrain
{
/** One recording: what the network sees and what it must produce, sample-aligned. */
struct ClipPair
{
    std::string name;
    std::vector<float> input, target;
};

struct Split
{
    std::vector<ClipPair> clips;
    double sampleRate = 0.0;

    long long samples() const;
};

/** Reads `<material>/<split>/input/<clip>.wav` and `<material>/<split>/slotNN/<clip>.wav` for every
    clip of the split (sorted by name). Throws std::runtime_error when a file is missing, the rates
    differ or an input and its target differ in length. */
Split loadSplit (const std::string& material, const std::string& split, int slot);
} // namespace vtrain

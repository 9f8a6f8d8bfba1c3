#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstring>

/** Keeps NaN and infinity out of the chain and out of the host's buffer.

    The scan looks only at the exponent bits, with integer operations the compiler vectorises, so
    that finite audio costs one pass over the block and nothing else; the repair runs only when the
    scan has found something.
*/
namespace non_finite
{
/** True when any of the n samples is NaN or infinite. */
inline bool contains (const float* samples, int n) noexcept
{
    // A float is NaN or infinite exactly when its exponent bits are all set; adding one to that
    // field then carries into the top bit, which no finite value reaches.
    std::uint32_t flags = 0;

    for (int i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        flags |= (bits & 0x7f800000u) + 0x00800000u;
    }

    return (flags & 0x80000000u) != 0;
}

/** True when any sample of the first `channels` channels of the buffer is NaN or infinite. */
inline bool contains (const juce::AudioBuffer<float>& buffer, int channels) noexcept
{
    const auto n = buffer.getNumSamples();
    auto found = false;

    for (int c = 0; c < channels; ++c)
        found = contains (buffer.getReadPointer (c), n) || found;

    return found;
}

/** Replaces every NaN or infinite sample by 0 (silence); finite samples keep their bits. */
inline void silence (float* samples, int n) noexcept
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite (samples[i]))
            samples[i] = 0.0f;
}

/** silence on the first `channels` channels; the buffer's cleared flag is left alone. */
inline void silence (juce::AudioBuffer<float>& buffer, int channels) noexcept
{
    auto* const* data = buffer.getArrayOfWritePointers();

    for (int c = 0; c < channels; ++c)
        if (contains (data[c], buffer.getNumSamples()))
            silence (data[c], buffer.getNumSamples());
}

/** v when it is a finite number, otherwise fallback. */
inline float orFallback (float v, float fallback) noexcept
{
    return std::isfinite (v) ? v : fallback;
}
} // namespace non_finite

#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace vtrain
{
/** A zero-initialised float array on a 64-byte boundary, so that every block of kLanes floats can be
    read as one vector. Movable, not copyable. */
class AlignedBuffer
{
public:
    AlignedBuffer() = default;
    explicit AlignedBuffer (size_t count) { resize (count); }
    ~AlignedBuffer() { std::free (storage); }

    AlignedBuffer (const AlignedBuffer&) = delete;
    AlignedBuffer& operator= (const AlignedBuffer&) = delete;
    AlignedBuffer (AlignedBuffer&& other) noexcept
        : storage (other.storage)
        , count (other.count)
    {
        other.storage = nullptr;
        other.count = 0;
    }
    AlignedBuffer& operator= (AlignedBuffer&& other) noexcept
    {
        std::swap (storage, other.storage);
        std::swap (count, other.count);
        return *this;
    }

    /** Reallocates when the size changes; the contents are zero afterwards. */
    void resize (size_t newCount)
    {
        if (newCount != count)
        {
            std::free (storage);
            storage = nullptr;
            count = newCount;
            if (count > 0)
            {
                const size_t bytes = ((count * sizeof (float) + 63) / 64) * 64;
                storage = static_cast<float*> (std::aligned_alloc (64, bytes));
                if (storage == nullptr)
                    throw std::bad_alloc();
            }
        }
        clear();
    }

    void clear() noexcept
    {
        if (count > 0)
            std::memset (storage, 0, count * sizeof (float));
    }

    float* data() noexcept { return storage; }
    const float* data() const noexcept { return storage; }
    size_t size() const noexcept { return count; }
    float& operator[] (size_t i) noexcept { return storage[i]; }
    float operator[] (size_t i) const noexcept { return storage[i]; }

private:
    float* storage = nullptr;
    size_t count = 0;
};
} // namespace vtrain

#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

namespace service_layer::bmp_processing {

class PixelCloud;

// Moves the width values from at one place up (ShiftUp) or the width values
// after at one place down (ShiftDown) through a copy of fixed size, which
// the compiler does in registers: no library call for a tile's few values.
// The storage must reach width + 1 values past at.
template <size_t width, class T>
void ShiftUp(T* at)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<T, width> window;
    std::memcpy(window.data(), at, sizeof window);
    std::memcpy(at + 1, window.data(), sizeof window);
}

template <size_t width, class T>
void ShiftDown(T* at)
{
    static_assert(std::is_trivially_copyable_v<T>);
    std::array<T, width> window;
    std::memcpy(window.data(), at + 1, sizeof window);
    std::memcpy(at, window.data(), sizeof window);
}

// The clouds of a set by key, in key order: a sorted array whose storage is
// made once for the set's capacity, so that a position is an index. Entries
// beyond the clouds in use are room for the fixed-width moves of small maps.
// Not locked: it belongs to its set.
class CloudMap {
public:
    struct Entry {
        uint32_t first;  // the key
        PixelCloud* second;
    };
    using iterator = Entry*;
    using const_iterator = const Entry*;
    // Maps of fewer entries move them by a fixed-width copy.
    static constexpr size_t kShiftWidth = 16;

    explicit CloudMap(size_t capacity) : mEntries(std::max(capacity, kShiftWidth) + kShiftWidth + 1) {}

    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }
    iterator begin() { return mEntries.data(); }
    iterator end() { return begin() + mSize; }
    const_iterator begin() const { return mEntries.data(); }
    const_iterator end() const { return begin() + mSize; }
    iterator nth(size_t i) { return begin() + i; }
    const_iterator nth(size_t i) const { return begin() + i; }

    // Halving without branches: a palette's look-ups land anywhere among its
    // keys, so a branch per step is mispredicted about every other time.
    const_iterator lower_bound(uint32_t key) const
    {
        const Entry* first = begin();
        size_t n = mSize;
        if (n == 0) {
            return first;
        }
        while (n > 1) {
            const size_t half = n / 2;
            first = first[half].first < key ? first + half : first;
            n -= half;
        }
        return first + (first->first < key ? 1 : 0);
    }
    const_iterator upper_bound(uint32_t key) const
    {
        return std::upper_bound(begin(), end(), key, [](uint32_t k, const Entry& e) { return k < e.first; });
    }
    iterator upper_bound(uint32_t key) { return Mutable(std::as_const(*this).upper_bound(key)); }
    const_iterator find(uint32_t key) const
    {
        const const_iterator at = lower_bound(key);
        return at != end() && at->first == key ? at : end();
    }
    iterator find(uint32_t key) { return Mutable(std::as_const(*this).find(key)); }
    // Puts a key not in the map at position i, its place in key order; the
    // caller keeps the capacity.
    void InsertAt(size_t i, uint32_t key, PixelCloud* cloud)
    {
        if (mSize < kShiftWidth) {
            ShiftUp<kShiftWidth>(begin() + i);
        } else {
            std::copy_backward(begin() + i, end(), end() + 1);
        }
        mEntries[i] = Entry{key, cloud};
        ++mSize;
    }
    void erase(const_iterator at)
    {
        const auto i = static_cast<size_t>(at - begin());
        if (mSize <= kShiftWidth) {
            ShiftDown<kShiftWidth>(begin() + i);
        } else {
            std::copy(begin() + i + 1, end(), begin() + i);
        }
        --mSize;
    }
    void clear() { mSize = 0; }

private:
    iterator Mutable(const_iterator at) { return begin() + (at - begin()); }

    std::vector<Entry> mEntries;
    size_t mSize = 0;
};

}  // namespace service_layer::bmp_processing

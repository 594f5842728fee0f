#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
#if defined(__SSE2__)
    // 16 bytes at a time from the top down, each read before the store one
    // place up reaches it: GCC kept a window of the map's 256 bytes on the
    // stack, written there for nothing on every new cloud.
    static_assert((sizeof(T) * width) % 16 == 0);
    const auto* from = reinterpret_cast<const char*>(at);
    auto* to = reinterpret_cast<char*>(at + 1);
    for (size_t end = sizeof(T) * width; end != 0; end -= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + end - 16),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + end - 16)));
    }
#else
    std::array<T, width> window;
    std::memcpy(window.data(), at, sizeof window);
    std::memcpy(at + 1, window.data(), sizeof window);
#endif
}

template <size_t width, class T>
void ShiftDown(T* at)
{
    static_assert(std::is_trivially_copyable_v<T>);
#if defined(__SSE2__)
    // 16 bytes at a time from the bottom up, as ShiftUp.
    static_assert((sizeof(T) * width) % 16 == 0);
    const auto* from = reinterpret_cast<const char*>(at + 1);
    auto* to = reinterpret_cast<char*>(at);
    for (size_t begin = 0; begin != sizeof(T) * width; begin += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + begin),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + begin)));
    }
#else
    std::array<T, width> window;
    std::memcpy(window.data(), at + 1, sizeof window);
    std::memcpy(at, window.data(), sizeof window);
#endif
}

// Keys at most key among the first width ones, counted without a branch per
// key: a small map's place for a key.
template <size_t width>
inline size_t CountNotAbove(const uint32_t* keys, uint32_t key)
{
#if defined(__SSE2__)
    static_assert(width % 4 == 0);
    // Unsigned order as signed order once the top bits are flipped; each
    // compare gives -1 where a key is above, summed per lane.
    const __m128i flip = _mm_set1_epi32(INT32_MIN);
    const __m128i probe = _mm_xor_si128(_mm_set1_epi32(static_cast<int32_t>(key)), flip);
    __m128i above = _mm_setzero_si128();
    for (size_t i = 0; i < width; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + i));
        above = _mm_add_epi32(above, _mm_cmpgt_epi32(_mm_xor_si128(v, flip), probe));
    }
    above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(1, 0, 3, 2)));
    above = _mm_add_epi32(above, _mm_shuffle_epi32(above, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<size_t>(static_cast<int32_t>(width) + _mm_cvtsi128_si32(above));
#else
    uint32_t count = 0;
    for (size_t i = 0; i < width; ++i) {
        count += keys[i] <= key;
    }
    return count;
#endif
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

#pragma once

// Shared pieces of the SWF writer tests: a root stream in memory, byte
// views, zlib's inflate of a movie body and the SWF tag walk.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "flash/SwfStreamInterface.h"
#include "mem/MemoryAtomList.h"

namespace flash::test {

using Bytes = std::vector<uint8_t>;

inline Bytes BytesOf(const hx::mem::MemoryAtomList& list)
{
    Bytes out(list.size());
    list.copy(out.data());
    return out;
}

inline hx::mem::MemoryAtomList ListOf(const Bytes& bytes)
{
    hx::mem::MemoryAtomList list;
    list.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    return list;
}

// The root of a stream chain in memory: what the movie hands on stays in
// the output list.
class MemoryRoot : public SwfStreamInterface {
public:
    MemoryRoot() { Create(-1); }
    Bytes Written() const
    {
        hx::mem::MemoryAtomList all;
        CopyCollected(all);
        return BytesOf(all);
    }
};

inline uint32_t U32At(const Bytes& bytes, size_t at)
{
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

inline uint16_t U16At(const Bytes& bytes, size_t at)
{
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// zlib's inflate of a complete stream, trailer checked; nothing when the
// stream is damaged or does not end.
inline std::optional<Bytes> Inflate(const uint8_t* data, size_t n)
{
    z_stream z{};
    if (inflateInit(&z) != Z_OK) {
        return std::nullopt;
    }
    Bytes out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(n);
    int result = Z_OK;
    uint8_t chunk[65536];
    while (result == Z_OK) {
        z.next_out = chunk;
        z.avail_out = sizeof chunk;
        result = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
        if (result == Z_BUF_ERROR && z.avail_in == 0) {
            break;
        }
    }
    inflateEnd(&z);
    if (result != Z_STREAM_END) {
        return std::nullopt;
    }
    return out;
}

// An uncompressed movie: the header bytes as they are, a compressed one
// with its body inflated; nothing when it does not inflate.
inline std::optional<Bytes> Uncompressed(const Bytes& movie)
{
    if (movie.size() < 8) {
        return std::nullopt;
    }
    if (movie[0] == 'F') {
        return movie;
    }
    std::optional<Bytes> body = Inflate(movie.data() + 8, movie.size() - 8);
    if (!body) {
        return std::nullopt;
    }
    Bytes out(movie.begin(), movie.begin() + 8);
    out.insert(out.end(), body->begin(), body->end());
    return out;
}

struct Tag {
    int code;
    size_t headerAt;  // offset of the record header
    size_t bodyAt;
    uint32_t length;
    bool longForm;
};

// The tags of an uncompressed movie, after its frame header; empty when a
// tag runs past the end.
inline std::vector<Tag> Tags(const Bytes& movie)
{
    std::vector<Tag> tags;
    if (movie.size() < 9) {
        return tags;
    }
    const int nbits = movie[8] >> 3;
    size_t at = 8 + static_cast<size_t>((5 + 4 * nbits + 7) / 8) + 4;
    while (at + 2 <= movie.size()) {
        const uint16_t word = U16At(movie, at);
        Tag tag{word >> 6, at, at + 2, word & 63u, false};
        if (tag.length == 63) {
            if (at + 6 > movie.size()) {
                return {};
            }
            tag.length = U32At(movie, at + 2);
            tag.bodyAt = at + 6;
            tag.longForm = true;
        }
        if (tag.bodyAt + tag.length > movie.size()) {
            return {};
        }
        tags.push_back(tag);
        at = tag.bodyAt + tag.length;
        if (tag.code == 0) {
            break;
        }
    }
    return tags;
}

}  // namespace flash::test

#include "local_connection/Amf.h"

#include <bit>
#include <cstring>

namespace flash {

namespace {

constexpr unsigned char kAMF0Number = 0x00;
constexpr unsigned char kAMF0String = 0x02;
constexpr unsigned char kAMF3Integer = 0x04;
constexpr unsigned char kAMF3String = 0x06;
// Length readers stop after this many groups.
constexpr int kMaxLengthGroups = 5;

void WriteGroups(unsigned char*& cursor, int32_t value)
{
    const unsigned char groups[4] = {
        static_cast<unsigned char>(((value >> 21) & 0x7F) | 0x80),
        static_cast<unsigned char>(((value >> 14) & 0x7F) | 0x80),
        static_cast<unsigned char>(((value >> 7) & 0x7F) | 0x80),
        static_cast<unsigned char>(value & 0x7F),
    };
    int first = 0;
    while (first < 3 && groups[first] == 0x80) {
        ++first;
    }
    for (int i = first; i < 4; ++i) {
        *cursor++ = groups[i];
    }
}

void WriteBigEndian(unsigned char*& cursor, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        *cursor++ = static_cast<unsigned char>(value >> (8 * i));
    }
}

bool ReadBigEndian(const unsigned char*& cursor, const unsigned char* end, int bytes, uint64_t& value)
{
    if (end - cursor < bytes) {
        return false;
    }
    value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | *cursor++;
    }
    return true;
}

// limit 0: no limit on the number of groups.
bool ReadGroups(const unsigned char*& cursor, const unsigned char* end, int limit, uint32_t& value)
{
    const unsigned char* at = cursor;
    uint32_t sum = 0;
    for (int count = 1;; ++count) {
        if (at == end) {
            return false;
        }
        const unsigned char byte = *at++;
        sum = (sum << 7) + (byte & 0x7F);
        if ((byte & 0x80) == 0 || count == limit) {
            break;
        }
    }
    cursor = at;
    value = sum;
    return true;
}

// Marker, length in groups, then the bytes; (start, count) of the bytes.
bool ReadAMF3Bytes(const unsigned char*& cursor, const unsigned char* end, const unsigned char*& bytes,
                   uint32_t& count)
{
    const unsigned char* at = cursor;
    uint32_t length = 0;
    if (at == end || !ReadGroups(++at, end, kMaxLengthGroups, length)) {
        return false;
    }
    count = length >> 1;
    if (static_cast<uint64_t>(end - at) < count) {
        return false;
    }
    bytes = at;
    cursor = at + count;
    return true;
}

bool ReadAMF0Bytes(const unsigned char*& cursor, const unsigned char* end, int lengthBytes, std::string& value)
{
    const unsigned char* at = cursor;
    uint64_t length = 0;
    if (at == end || !ReadBigEndian(++at, end, lengthBytes, length) ||
        static_cast<uint64_t>(end - at) < length) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(at), length);
    cursor = at + length;
    return true;
}

}  // namespace

void WriteAMF0Number(unsigned char*& cursor, const double& value)
{
    *cursor++ = kAMF0Number;
    WriteBigEndian(cursor, std::bit_cast<uint64_t>(value), 8);
}

void WriteAMF0String(unsigned char*& cursor, const std::string& value)
{
    *cursor++ = kAMF0String;
    WriteBigEndian(cursor, value.size() & 0xFFFF, 2);
    WriteAMFData(cursor, reinterpret_cast<const unsigned char*>(value.data()), static_cast<unsigned>(value.size()));
}

void WriteAMF3Integer(unsigned char*& cursor, int value)
{
    *cursor++ = kAMF3Integer;
    WriteGroups(cursor, value);
}

void WriteAMF3String(unsigned char*& cursor, const std::string& value)
{
    *cursor++ = kAMF3String;
    WriteAMF3ArrayLen(cursor, static_cast<unsigned>(value.size()), false);
    WriteAMFData(cursor, reinterpret_cast<const unsigned char*>(value.data()), static_cast<unsigned>(value.size()));
}

void WriteAMF3ArrayLen(unsigned char*& cursor, unsigned n, bool reference)
{
    WriteGroups(cursor, static_cast<int32_t>((n << 1) | (reference ? 0u : 1u)));
}

void WriteFixAMF3ArrayLen(unsigned char*& cursor, unsigned n, bool reference)
{
    const unsigned value = (n << 1) | (reference ? 0u : 1u);
    *cursor++ = static_cast<unsigned char>(((value >> 14) & 0x7F) | 0x80);
    *cursor++ = static_cast<unsigned char>(((value >> 7) & 0x7F) | 0x80);
    *cursor++ = static_cast<unsigned char>(value & 0x7F);
}

void WriteAMFData(unsigned char*& cursor, const unsigned char* src, unsigned n)
{
    if (n > 0) {
        std::memcpy(cursor, src, n);
        cursor += n;
    }
}

void WriteAMFData(unsigned char*& cursor, hx::mem::MemoryAtomList& src, unsigned n)
{
    n = std::min(n, src.size());
    src.pop_front(cursor, n);
    cursor += n;
}

void WriteAMFData(unsigned char*& cursor, hx::mem::MemoryAtomList& src)
{
    WriteAMFData(cursor, src, src.size());
}

unsigned AMF3GroupsSize(uint32_t value)
{
    value &= 0x0FFFFFFF;
    return value < (1u << 7) ? 1 : value < (1u << 14) ? 2 : value < (1u << 21) ? 3 : 4;
}

unsigned AMF3StringSize(const std::string& value)
{
    return 1 + AMF3GroupsSize(static_cast<uint32_t>(value.size() * 2 + 1)) + static_cast<unsigned>(value.size());
}

bool ReadAMF0Number(const unsigned char*& cursor, const unsigned char* end, double& value)
{
    const unsigned char* at = cursor;
    uint64_t bits = 0;
    if (at == end || !ReadBigEndian(++at, end, 8, bits)) {
        return false;
    }
    value = std::bit_cast<double>(bits);
    cursor = at;
    return true;
}

bool ReadAMF0String(const unsigned char*& cursor, const unsigned char* end, std::string& value)
{
    return ReadAMF0Bytes(cursor, end, 2, value);
}

bool ReadAMF0LongString(const unsigned char*& cursor, const unsigned char* end, std::string& value)
{
    return ReadAMF0Bytes(cursor, end, 4, value);
}

bool ReadAMF3Integer(const unsigned char*& cursor, const unsigned char* end, uint32_t& value)
{
    const unsigned char* at = cursor;
    if (at == end || !ReadGroups(++at, end, 0, value)) {
        return false;
    }
    cursor = at;
    return true;
}

bool ReadAMF3String(const unsigned char*& cursor, const unsigned char* end, std::string& value)
{
    const unsigned char* bytes = nullptr;
    uint32_t count = 0;
    if (!ReadAMF3Bytes(cursor, end, bytes, count)) {
        return false;
    }
    value.assign(reinterpret_cast<const char*>(bytes), count);
    return true;
}

bool ReadAMF3String(hx::mem::MemoryAtomList& out, const unsigned char*& cursor, const unsigned char* end)
{
    return ReadAMF3ByteArray(out, cursor, end);
}

bool ReadAMF3ByteArray(hx::mem::MemoryAtomList& out, const unsigned char*& cursor, const unsigned char* end)
{
    const unsigned char* bytes = nullptr;
    uint32_t count = 0;
    if (!ReadAMF3Bytes(cursor, end, bytes, count)) {
        return false;
    }
    out.push_back(bytes, count);
    return true;
}

bool ReadAMF3ArrayLen(const unsigned char*& cursor, const unsigned char* end, std::pair<unsigned, bool>& value)
{
    uint32_t length = 0;
    if (!ReadGroups(cursor, end, kMaxLengthGroups, length)) {
        return false;
    }
    value = {length >> 1, (length & 1) == 0};
    return true;
}

}  // namespace flash

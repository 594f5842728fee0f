#include "Crc16.h"

#include <cstring>

namespace hx {

namespace {

constexpr uint16_t kPolynomial = 0xA001;

using Table = std::array<uint16_t, 256>;

constexpr Table MakeByteTable()
{
    Table table{};
    for (unsigned i = 0; i < 256; ++i) {
        uint16_t crc = static_cast<uint16_t>(i);
        for (int bit = 0; bit < 8; ++bit) {
            crc = static_cast<uint16_t>((crc & 1) ? (crc >> 1) ^ kPolynomial : crc >> 1);
        }
        table[i] = crc;
    }
    return table;
}

constexpr Table kByteTable = MakeByteTable();

// Slicing-by-8: kSlices[k][b] is the CRC of byte b followed by k zero bytes,
// so eight bytes cost eight independent look-ups instead of a dependent chain.
constexpr std::array<Table, 8> MakeSlices()
{
    std::array<Table, 8> slices{};
    slices[0] = kByteTable;
    for (size_t k = 1; k < slices.size(); ++k) {
        for (unsigned i = 0; i < 256; ++i) {
            const uint16_t prev = slices[k - 1][i];
            slices[k][i] = static_cast<uint16_t>((prev >> 8) ^ kByteTable[prev & 0xFF]);
        }
    }
    return slices;
}

constexpr std::array<Table, 8> kSlices = MakeSlices();

inline uint16_t UpdateByte(uint16_t crc, uint8_t byte)
{
    return static_cast<uint16_t>((crc >> 8) ^ kByteTable[(crc ^ byte) & 0xFF]);
}

inline uint16_t UpdateBlock8(uint16_t crc, const uint8_t* p)
{
    return static_cast<uint16_t>(kSlices[7][(crc ^ p[0]) & 0xFF] ^ kSlices[6][((crc >> 8) ^ p[1]) & 0xFF] ^
                                 kSlices[5][p[2]] ^ kSlices[4][p[3]] ^ kSlices[3][p[4]] ^ kSlices[2][p[5]] ^
                                 kSlices[1][p[6]] ^ kSlices[0][p[7]]);
}

}  // namespace

const std::array<uint16_t, 256> Crc16::crc16tab = kByteTable;

void Crc16::crc16_update(const void* data, unsigned long n)
{
    const auto* p = static_cast<const uint8_t*>(data);
    uint16_t crc = value;
    for (; n >= 8; n -= 8, p += 8) {
        crc = UpdateBlock8(crc, p);
    }
    for (; n > 0; --n, ++p) {
        crc = UpdateByte(crc, *p);
    }
    value = crc;
}

void Crc16::crc16_update_and_copy(unsigned char* dst, const unsigned char* src, unsigned long n)
{
    uint16_t crc = value;
    for (; n >= 8; n -= 8, src += 8, dst += 8) {
        uint8_t block[8];
        std::memcpy(block, src, sizeof block);
        std::memcpy(dst, block, sizeof block);
        crc = UpdateBlock8(crc, block);
    }
    for (; n > 0; --n, ++src, ++dst) {
        *dst = *src;
        crc = UpdateByte(crc, *src);
    }
    value = crc;
}

}  // namespace hx

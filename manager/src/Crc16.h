#pragma once

#include <array>
#include <cstdint>

namespace hx {

// CRC-16 over the reflected polynomial of CRC-16/ARC (0xA001). The user sets
// the start value (0xFFFF for class ids), feeds bytes and reads the value;
// any final complement is the user's. A plain value: no lock, no constructor.
class Crc16 {
public:
    // Entry i is the CRC of the single byte i from the value 0.
    static const std::array<uint16_t, 256> crc16tab;

    void crc16_update(const void* data, unsigned long n);
    // Feeds src into the value and copies it to dst in the same pass.
    void crc16_update_and_copy(unsigned char* dst, const unsigned char* src, unsigned long n);

    uint16_t value;
};

}  // namespace hx

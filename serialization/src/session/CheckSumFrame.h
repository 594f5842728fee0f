#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "mem/MemoryAtomList.h"

namespace sl {

// The checksum layer's frame: a 3-byte payload length (little endian), the
// payload, then 2 bytes (little endian): the complement of the CRC-16
// started at 0xFFFF over the length bytes and the payload.
class CheckSumFrame {
public:
    static constexpr uint32_t kLengthBytes = 3;
    static constexpr uint32_t kCheckBytes = 2;
    static constexpr uint32_t kMaxPayloadBytes = (1u << 24) - 1;

    // Frames the bytes in place; a payload above kMaxPayloadBytes is
    // sl_InsufficientRessources, logged, with the bytes unchanged.
    static hx::ErrorID Wrap(hx::mem::MemoryAtomList& bytes);
};

// Cuts the bytes the checksum layer reads into frames, whatever pieces they
// arrive in. Phase 0: not reading; 1: reading. One thread at a time (the
// lower layer's reading thread).
class CheckSumFrameReader {
public:
    void Start();
    void Stop();
    int GetPhase() const { return mPhase; }
    // The bytes still missing from the frame under way (its length first);
    // 0 while not reading.
    uint32_t Missing() const;

    // Takes the bytes (bytes is left empty); bytes while not reading are an
    // error.
    hx::ErrorID Append(hx::mem::MemoryAtomList& bytes);
    // The next whole frame's payload (payload replaced); false when none is
    // complete yet or on error: a wrong check value is sl_DataContentError,
    // logged once, and ends the reading.
    bool Next(hx::mem::MemoryAtomList& payload, hx::ErrorID& error);

private:
    int mPhase = 0;
    hx::mem::MemoryAtomList mBuffer;
};

}  // namespace sl

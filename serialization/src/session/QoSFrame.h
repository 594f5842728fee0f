#pragma once

#include <cstdint>

#include "ErrorID.h"
#include "replication/QoSBindings.h"
#include "mem/MemoryAtomList.h"

namespace sl {

// The QoS layer's frame: an 11-byte header, then the body it announces.
// Header, numbers little endian: [0] the priority level (0 to 8),
// [1..4] the frame's sequence number (0 for a connection's first frame in
// each direction, then counting up), [5..8] the body length, [9..10] the
// complement of the CRC-16 started at 0xFFFF over bytes 0 to 8.
struct QoSFrameHeader {
    static constexpr uint32_t kBytes = 11;
    static constexpr uint32_t kMaxBodyBytes = 16u << 20;

    void Write(uint8_t (&out)[kBytes]) const;
    // A wrong check value, a level above 8 or a body above kMaxBodyBytes is
    // sl_DataContentError, logged, with this header unchanged.
    hx::ErrorID Read(const uint8_t (&in)[kBytes]);

    PriorityLevel mLevel{};
    uint32_t mSequence = 0;
    uint32_t mLength = 0;
};

// Cuts the bytes the QoS layer reads into frames, whatever pieces they
// arrive in. Phase 0: not reading; 1: waiting for a header; 2: waiting for
// the body. One thread at a time (the lower layer's reading thread).
class QoSFrameReader {
public:
    enum Phase : int { Idle = 0, Header = 1, Body = 2 };

    // Phase 1, nothing buffered, the next frame expected is number 0.
    void Start();
    // Phase 0; buffered bytes are dropped.
    void Stop();
    int GetPhase() const { return mPhase; }
    // The bytes still missing from the header or body under way; 0 while
    // idle.
    uint32_t Missing() const;

    // Takes the bytes (bytes is left empty); bytes while idle are an error.
    hx::ErrorID Append(hx::mem::MemoryAtomList& bytes);
    // The next whole frame's level and body (body replaced); false when
    // none is complete yet or on error, which is then set (logged once) and
    // ends the reading.
    bool Next(PriorityLevel& level, hx::mem::MemoryAtomList& body, hx::ErrorID& error);

private:
    int mPhase = Idle;
    hx::mem::MemoryAtomList mBuffer;
    QoSFrameHeader mHeader;
    uint32_t mExpected = 0;
};

}  // namespace sl

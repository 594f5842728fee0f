#include "session/CheckSumFrame.h"

#include "Crc16.h"
#include "FullLog.h"

namespace sl {

namespace {

uint32_t PayloadLength(const uint8_t (&length)[CheckSumFrame::kLengthBytes])
{
    return length[0] | static_cast<uint32_t>(length[1]) << 8 | static_cast<uint32_t>(length[2]) << 16;
}

}  // namespace

hx::ErrorID CheckSumFrame::Wrap(hx::mem::MemoryAtomList& bytes)
{
    const uint32_t n = bytes.size();
    if (n > kMaxPayloadBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "payload of " << n << " bytes exceeds a checksum frame";
        return hx::sl_InsufficientRessources;
    }
    const uint8_t length[kLengthBytes] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                          static_cast<uint8_t>(n >> 16)};
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(length, kLengthBytes);
    bytes.crc16(crc);
    const uint16_t check = static_cast<uint16_t>(~crc.value);
    const uint8_t tail[kCheckBytes] = {static_cast<uint8_t>(check), static_cast<uint8_t>(check >> 8)};
    bytes.push_front(length, kLengthBytes);
    bytes.push_back(tail, kCheckBytes);
    return hx::NoError;
}

void CheckSumFrameReader::Start()
{
    mPhase = 1;
    mBuffer.clear();
}

void CheckSumFrameReader::Stop()
{
    mPhase = 0;
    mBuffer.clear();
}

uint32_t CheckSumFrameReader::Missing() const
{
    uint8_t length[CheckSumFrame::kLengthBytes];
    if (mPhase == 0) {
        return 0;
    }
    if (!mBuffer.copy_front(length, sizeof(length))) {
        return CheckSumFrame::kLengthBytes - mBuffer.size();
    }
    const uint32_t whole = CheckSumFrame::kLengthBytes + PayloadLength(length) + CheckSumFrame::kCheckBytes;
    return whole > mBuffer.size() ? whole - mBuffer.size() : 0;
}

hx::ErrorID CheckSumFrameReader::Append(hx::mem::MemoryAtomList& bytes)
{
    if (mPhase == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << bytes.size()
                                  << " bytes read while the checksum layer is not reading";
        bytes.clear();
        return hx::sl_WrongState;
    }
    mBuffer.push_back(bytes);
    return hx::NoError;
}

bool CheckSumFrameReader::Next(hx::mem::MemoryAtomList& payload, hx::ErrorID& error)
{
    error = hx::NoError;
    uint8_t length[CheckSumFrame::kLengthBytes];
    if (mPhase == 0 || !mBuffer.copy_front(length, sizeof(length))) {
        return false;
    }
    const uint32_t n = PayloadLength(length);
    if (mBuffer.size() - CheckSumFrame::kLengthBytes < n + uint64_t{CheckSumFrame::kCheckBytes}) {
        return false;
    }
    hx::mem::MemoryAtomList frame;
    mBuffer.pop_front(sizeof(length));
    mBuffer.pop_front(frame, n);
    uint8_t tail[CheckSumFrame::kCheckBytes];
    mBuffer.pop_front(tail, sizeof(tail));
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(length, sizeof(length));
    frame.crc16(crc);
    if (static_cast<uint16_t>(~crc.value) != static_cast<uint16_t>(tail[0] | tail[1] << 8)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "checksum frame of " << n << " bytes with a wrong check value";
        error = hx::sl_DataContentError;
        Stop();
        return false;
    }
    payload.swap(frame);
    return true;
}

}  // namespace sl

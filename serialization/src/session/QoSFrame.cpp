#include "session/QoSFrame.h"

#include "Crc16.h"
#include "FullLog.h"

namespace sl {

namespace {

uint32_t ReadLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

uint16_t HeaderCheck(const uint8_t* p)
{
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(p, QoSFrameHeader::kBytes - 2);
    return static_cast<uint16_t>(~crc.value);
}

}  // namespace

void QoSFrameHeader::Write(uint8_t (&out)[kBytes]) const
{
    out[0] = static_cast<uint8_t>(mLevel);
    WriteLe32(out + 1, mSequence);
    WriteLe32(out + 5, mLength);
    const uint16_t check = HeaderCheck(out);
    out[9] = static_cast<uint8_t>(check);
    out[10] = static_cast<uint8_t>(check >> 8);
}

hx::ErrorID QoSFrameHeader::Read(const uint8_t (&in)[kBytes])
{
    const uint16_t check = static_cast<uint16_t>(in[9] | in[10] << 8);
    if (check != HeaderCheck(in)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "QoS frame header with a wrong check value";
        return hx::sl_DataContentError;
    }
    const uint32_t length = ReadLe32(in + 5);
    if (in[0] >= kPriorityLevels || length > kMaxBodyBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "QoS frame header with level " << int{in[0]} << " and length "
                                  << length;
        return hx::sl_DataContentError;
    }
    mLevel = PriorityLevel{in[0]};
    mSequence = ReadLe32(in + 1);
    mLength = length;
    return hx::NoError;
}

void QoSFrameReader::Start()
{
    mPhase = Header;
    mBuffer.clear();
    mExpected = 0;
}

void QoSFrameReader::Stop()
{
    mPhase = Idle;
    mBuffer.clear();
}

uint32_t QoSFrameReader::Missing() const
{
    const uint32_t wanted = mPhase == Header ? QoSFrameHeader::kBytes : mPhase == Body ? mHeader.mLength : 0;
    return wanted > mBuffer.size() ? wanted - mBuffer.size() : 0;
}

hx::ErrorID QoSFrameReader::Append(hx::mem::MemoryAtomList& bytes)
{
    if (mPhase == Idle) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << bytes.size() << " bytes read while the QoS layer is not reading";
        bytes.clear();
        return hx::sl_WrongState;
    }
    mBuffer.push_back(bytes);
    return hx::NoError;
}

bool QoSFrameReader::Next(PriorityLevel& level, hx::mem::MemoryAtomList& body, hx::ErrorID& error)
{
    error = hx::NoError;
    if (mPhase == Header) {
        uint8_t bytes[QoSFrameHeader::kBytes];
        if (!mBuffer.copy_front(bytes, sizeof(bytes))) {
            return false;
        }
        QoSFrameHeader header;
        error = header.Read(bytes);
        if (error == hx::NoError && header.mSequence != mExpected) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "QoS frame " << header.mSequence << " where frame "
                                      << mExpected << " was due";
            error = hx::sl_DataContentError;
        }
        if (error != hx::NoError) {
            Stop();
            return false;
        }
        mBuffer.pop_front(sizeof(bytes));
        mHeader = header;
        mPhase = Body;
    }
    if (mPhase != Body || mBuffer.size() < mHeader.mLength) {
        return false;
    }
    body.clear();
    mBuffer.pop_front(body, mHeader.mLength);
    level = mHeader.mLevel;
    ++mExpected;
    mPhase = Header;
    return true;
}

}  // namespace sl

#include "presentation/EncryptionFrame.h"

#include "Crc16.h"
#include "FullLog.h"
#include "presentation/AuthenticationLayerBase.h"

namespace sl {

namespace encryption_frame {

bool WriteSegments(EncryptionHelper& cipher, const std::vector<iovec>& segments, size_t length,
                   std::vector<unsigned char>& frame)
{
    if (length > EncryptionFrame::kMaxBodyBytes - EncryptionHelper::kBlockBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a package of " << length << " bytes is too large for a frame";
        return false;
    }
    // An empty package still has a body: one block of padding.
    std::vector<unsigned char> block;
    AuthenticationLayerBase::buildLengthBlock(block, length == 0 ? 1 : static_cast<unsigned>(length));
    const iovec blockSegment{block.data(), block.size()};
    frame.resize(EncryptionFrame::kEncryptedLengthBlockBytes + EncryptionHelper::EncryptedSize(length));
    return cipher.encryptSegments(&blockSegment, 1, block.size(), frame.data()) &&
           cipher.encryptSegments(segments.data(), segments.size(), length,
                                  frame.data() + EncryptionFrame::kEncryptedLengthBlockBytes);
}

hx::ErrorID ReadSegments(EncryptionHelper& cipher, const std::vector<iovec>& segments, uint32_t bodyLength,
                         std::vector<unsigned char>& body)
{
    // Decrypted aside, so that body stays as it was on failure; the two
    // buffers trade places and both keep their room.
    thread_local std::vector<unsigned char> plain;
    size_t plainLength = 0;
    plain.resize(bodyLength);
    if (!cipher.decryptSegments(segments.data(), segments.size(), bodyLength, plain.data(), plainLength)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's body of " << bodyLength << " bytes does not decrypt";
        return hx::sl_DataContentError;
    }
    plain.resize(plainLength);
    body.swap(plain);
    return hx::NoError;
}

}  // namespace encryption_frame

using namespace encryption_frame;

bool EncryptionFrame::Write(EncryptionHelper& cipher, const unsigned char* body, size_t length,
                            std::vector<unsigned char>& frame)
{
    return WriteSegments(cipher, {iovec{const_cast<unsigned char*>(body), length}}, length, frame);
}

bool EncryptionFrame::Write(EncryptionHelper& cipher, const hx::mem::MemoryAtomList& body,
                            std::vector<unsigned char>& frame)
{
    std::vector<iovec> segments;
    body.get_data_segments(segments, -1);
    return WriteSegments(cipher, segments, body.size(), frame);
}

hx::ErrorID EncryptionFrame::ReadLength(EncryptionHelper& cipher, const unsigned char* block, uint32_t& bodyLength)
{
    uint32_t length = 0;
    if (!DecryptLength(cipher, block, length)) {
        return hx::sl_DataContentError;
    }
    if (!IsBodyLength(length)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame announces a body of " << length << " bytes";
        return hx::sl_DataContentError;
    }
    bodyLength = length;
    return hx::NoError;
}

bool EncryptionFrame::DecryptLength(EncryptionHelper& cipher, const unsigned char* block, uint32_t& length)
{
    unsigned char plain[kEncryptedLengthBlockBytes];
    size_t plainLength = 0;
    const iovec encrypted{const_cast<unsigned char*>(block), kEncryptedLengthBlockBytes};
    if (!cipher.decryptSegments(&encrypted, 1, kEncryptedLengthBlockBytes, plain, plainLength) ||
        plainLength != AuthenticationLayerBase::kLengthBlockBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's length block does not decrypt";
        return false;
    }
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(plain, 4);
    const uint16_t check = static_cast<uint16_t>(plain[4] | (plain[5] << 8));
    if (check != static_cast<uint16_t>(~crc.value)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's length block has a wrong check value";
        return false;
    }
    length = static_cast<uint32_t>(plain[0]) | (static_cast<uint32_t>(plain[1]) << 8) |
             (static_cast<uint32_t>(plain[2]) << 16) | (static_cast<uint32_t>(plain[3]) << 24);
    return true;
}

bool EncryptionFrame::IsBodyLength(uint32_t length)
{
    return length >= EncryptionHelper::kBlockBytes && length % EncryptionHelper::kBlockBytes == 0 &&
           length <= kMaxBodyBytes;
}

hx::ErrorID EncryptionFrame::ReadBody(EncryptionHelper& cipher, const unsigned char* encrypted, uint32_t bodyLength,
                                      std::vector<unsigned char>& body)
{
    return ReadSegments(cipher, {iovec{const_cast<unsigned char*>(encrypted), bodyLength}}, bodyLength, body);
}

hx::ErrorID EncryptionFrame::ReadBody(EncryptionHelper& cipher, const hx::mem::MemoryAtomList& encrypted,
                                      uint32_t bodyLength, std::vector<unsigned char>& body)
{
    if (bodyLength > encrypted.size()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's body of " << bodyLength << " bytes does not decrypt";
        return hx::sl_DataContentError;
    }
    std::vector<iovec> segments;
    encrypted.get_data_segments(segments, -1);
    return ReadSegments(cipher, segments, bodyLength, body);
}

}  // namespace sl

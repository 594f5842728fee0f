#include "presentation/EncryptionFrame.h"

#include "Crc16.h"
#include "FullLog.h"
#include "presentation/AuthenticationLayerBase.h"

namespace sl {

bool EncryptionFrame::Write(EncryptionHelper& cipher, const unsigned char* body, size_t length,
                            std::vector<unsigned char>& frame)
{
    if (length > kMaxBodyBytes - EncryptionHelper::kBlockBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a package of " << length << " bytes is too large for a frame";
        return false;
    }
    // An empty package still has a body: one block of padding.
    std::vector<unsigned char> block;
    AuthenticationLayerBase::buildLengthBlock(block, length == 0 ? 1 : static_cast<unsigned>(length));
    std::vector<unsigned char> encryptedBlock;
    std::vector<unsigned char> encryptedBody;
    if (!cipher.encryptUpdate_cbc(encryptedBlock, block.data(), block.size()) ||
        !cipher.encryptUpdate_cbc(encryptedBody, body, length)) {
        return false;
    }
    frame = std::move(encryptedBlock);
    frame.insert(frame.end(), encryptedBody.begin(), encryptedBody.end());
    return true;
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
    std::vector<unsigned char> plain;
    size_t plainLength = 0;
    if (!cipher.decryptUpdate_cbc(plain, block, kEncryptedLengthBlockBytes, plainLength) ||
        plainLength != AuthenticationLayerBase::kLengthBlockBytes) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's length block does not decrypt";
        return false;
    }
    hx::Crc16 crc{0xFFFF};
    crc.crc16_update(plain.data(), 4);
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
    size_t plainLength = 0;
    if (!cipher.decryptUpdate_cbc(body, encrypted, bodyLength, plainLength)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "a frame's body of " << bodyLength << " bytes does not decrypt";
        return hx::sl_DataContentError;
    }
    return hx::NoError;
}

}  // namespace sl

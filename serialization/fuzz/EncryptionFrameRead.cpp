// Frames arrive from the peer. Reading a length block and the body it
// announces must end on every input, refuse what does not decrypt or
// announces a bad length, and give a body of the announced length less its
// 1 to 8 bytes of padding.
// Input: a mode byte, then the frames. With the mode's low bit clear the
// frames are the bytes as they arrive; with it set they are plaintext
// messages, each behind a 2-byte length (little endian), encrypted one by one
// on the writer's chain, so that length blocks and bodies of any plaintext
// decrypt and the checks behind decryption are reached.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FullLog.h"
#include "presentation/EncryptionFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    static const unsigned char key[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                          0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    static const unsigned char iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    sl::EncryptionHelper cipher;
    if (size < 1 || !cipher.setKey(key, 16) || !cipher.initCipherDecrypt_cbc(iv, 8)) {
        return 0;
    }
    std::vector<unsigned char> sealed;
    if (data[0] & 1) {
        sl::EncryptionHelper writer;
        if (!writer.setKey(key, 16) || !writer.initCipherEncrypt_cbc(iv, 8)) {
            __builtin_trap();
        }
        for (size_t at = 1; size - at >= 2;) {
            const size_t length = std::min<size_t>(data[at] | data[at + 1] << 8, size - at - 2);
            std::vector<unsigned char> message;
            if (!writer.encryptUpdate_cbc(message, data + at + 2, length)) {
                __builtin_trap();
            }
            sealed.insert(sealed.end(), message.begin(), message.end());
            at += 2 + length;
        }
    } else {
        sealed.assign(data + 1, data + size);
    }
    data = sealed.data();
    size = sealed.size();
    size_t at = 0;
    while (size - at >= sl::EncryptionFrame::kEncryptedLengthBlockBytes) {
        uint32_t length = 0;
        if (sl::EncryptionFrame::ReadLength(cipher, data + at, length) != hx::NoError) {
            return 0;
        }
        at += sl::EncryptionFrame::kEncryptedLengthBlockBytes;
        if (length < 8 || length % 8 != 0 || length > sl::EncryptionFrame::kMaxBodyBytes) {
            __builtin_trap();
        }
        if (size - at < length) {
            return 0;
        }
        std::vector<unsigned char> body;
        if (sl::EncryptionFrame::ReadBody(cipher, data + at, length, body) != hx::NoError) {
            return 0;
        }
        if (body.size() >= length || body.size() + 8 < length) {
            __builtin_trap();
        }
        at += length;
    }
    return 0;
}

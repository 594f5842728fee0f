// Frames arrive from the peer. Reading a length block and the body it
// announces must end on every input, refuse what does not decrypt or
// announces a bad length, and give a body of the announced length less its
// 1 to 8 bytes of padding.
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
    if (!cipher.setKey(key, 16) || !cipher.initCipherDecrypt_cbc(iv, 8)) {
        __builtin_trap();
    }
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

#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>
#include <vector>

#include "ErrorID.h"
#include "mem/MemoryAtomList.h"
#include "presentation/EncryptionHelper.h"

namespace sl {

// The encryption layer's frame of one package: the 6-byte length block
// announcing the padded body length L, encrypted as one message (8 bytes),
// then the body encrypted as one message of L bytes, both on the writer's
// chain. A reader decrypts them in the same order on its own chain.
class EncryptionFrame {
public:
    static constexpr size_t kEncryptedLengthBlockBytes = 8;
    // Far above any package a peer sends.
    static constexpr uint32_t kMaxBodyBytes = 16u << 20;

    // frame = length block and body of the package; false when the cipher fails.
    static bool Write(EncryptionHelper& cipher, const unsigned char* body, size_t length,
                      std::vector<unsigned char>& frame);
    // The same for a package whose bytes lie in buffer windows.
    static bool Write(EncryptionHelper& cipher, const hx::mem::MemoryAtomList& body, std::vector<unsigned char>& frame);
    // The body length announced by an encrypted length block: a multiple of
    // 8, at least 8 and at most kMaxBodyBytes, with a good check value;
    // otherwise sl_DataContentError with a log line.
    static hx::ErrorID ReadLength(EncryptionHelper& cipher, const unsigned char* block, uint32_t& bodyLength);
    // Its first half: the length an encrypted block announces, whatever it
    // is; false, with a log line, when the block does not decrypt or its
    // check value is wrong.
    static bool DecryptLength(EncryptionHelper& cipher, const unsigned char* block, uint32_t& length);
    // A multiple of 8, at least 8 and at most kMaxBodyBytes.
    static bool IsBodyLength(uint32_t length);
    // body = the plaintext of an encrypted body of the announced length;
    // sl_DataContentError with a log line when it does not decrypt.
    static hx::ErrorID ReadBody(EncryptionHelper& cipher, const unsigned char* encrypted, uint32_t bodyLength,
                                std::vector<unsigned char>& body);
    // The same for a body of bodyLength bytes at the front of encrypted, read
    // in place; body keeps its room for the next one.
    static hx::ErrorID ReadBody(EncryptionHelper& cipher, const hx::mem::MemoryAtomList& encrypted,
                                uint32_t bodyLength, std::vector<unsigned char>& body);
};

}  // namespace sl

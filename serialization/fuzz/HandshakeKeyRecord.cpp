// The server role opens the key record a client sends with its private
// key, and the client seals to a public key the server list carries. The
// first byte chooses what the rest is: a key record as it arrives; edits
// (bytes XORed from the start) on a record genuinely sealed to the test
// key; or a public key to seal to. A record is taken only when no byte of
// its sealed part was changed, and then gives back what was sealed; a
// refused one leaves the outputs as they were. A key that seals has a
// known sealed size, and the record has that size; a key can parse and
// still not seal (OpenSSL refuses some moduli), which the caller handles.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HandshakeFuzz.h"

namespace {

using sl::AuthenticationLayerBase;
using sl::HandshakeRecords;
using sl::fuzz::Bytes;

const Bytes& Secret()
{
    static const Bytes secret = {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17, 0x28, 0x39, 0x4A, 0x5B,
                                 0x6C, 0x7D, 0x8E, 0x9F, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    return secret;
}

void ReadRecord(const sl::CONNECTION_SETTINGS& settings, const Bytes& record, bool mayOpen)
{
    std::string id = "unset";
    Bytes key = {1};
    Bytes iv = {2};
    if (AuthenticationLayerBase::ReadKeyRecord(settings, record, id, key, iv) != hx::NoError) {
        if (id != "unset" || key != Bytes{1} || iv != Bytes{2}) {
            __builtin_trap();
        }
        return;
    }
    Bytes opened = key;
    opened.insert(opened.end(), iv.begin(), iv.end());
    if (!mayOpen || !AuthenticationLayerBase::IsSessionId(id) || opened != Secret() ||
        !std::equal(id.begin(), id.end(), record.begin())) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    sl::fuzz::KeepLogLines();
    const sl::fuzz::Bytes& privateKey = sl::fuzz::Keys().privateKey;
    sl::CONNECTION_SETTINGS settings;
    settings.server_private_key = privateKey;
    const Bytes rest(data + 1, data + size);
    switch (data[0] % 3) {
    case 0:
        ReadRecord(settings, rest, false);
        break;
    case 1: {
        const Bytes& publicKey = sl::fuzz::Keys().publicKey;
        Bytes sealed;
        if (!HandshakeRecords::Seal(publicKey.data(), publicKey.size(), Secret(), sealed)) {
            __builtin_trap();
        }
        Bytes record = {'1', '2', '3', '4', '5', '6', '7', '8'};
        record.insert(record.end(), sealed.begin(), sealed.end());
        bool sealedPartKept = true;
        for (size_t at = 0; at < rest.size() && at < record.size(); ++at) {
            record[at] ^= rest[at];
            sealedPartKept = sealedPartKept && (at < AuthenticationLayerBase::kSessionIdDigits || rest[at] == 0);
        }
        // Bytes past the record's end cut it short by their count.
        const size_t cut = rest.size() > record.size() ? std::min(rest.size() - record.size(), record.size()) : 0;
        record.resize(record.size() - cut);
        ReadRecord(settings, record, sealedPartKept && cut == 0);
        const size_t idBytes = std::min(AuthenticationLayerBase::kSessionIdDigits, record.size());
        Bytes opened = {3};
        const bool opens = HandshakeRecords::Open(privateKey, record.data() + idBytes, record.size() - idBytes, opened);
        if (opens ? opened != Secret() : (opened != Bytes{3} || (sealedPartKept && cut == 0))) {
            __builtin_trap();
        }
        break;
    }
    default: {
        const size_t expected = HandshakeRecords::SealedBytes(rest.data(), rest.size());
        Bytes sealed;
        const bool good = HandshakeRecords::Seal(rest.data(), rest.size(), Secret(), sealed);
        if (good && (expected == 0 || sealed.size() != expected)) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}

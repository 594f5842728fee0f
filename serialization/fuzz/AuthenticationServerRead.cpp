// The server role of the authentication layer reads a client's (or an
// advisor's) hello, key record, login and password replies. The first byte
// chooses how: raw, the rest as the peer's bytes; or sealed, as a genuine
// peer sends them (its hello, a key record sealed to the test key and then
// each '\0'-separated part of the rest as one encrypted message). The
// second byte sizes the pieces the bytes arrive in. Whatever arrives, the
// layer ends connected, closed with an error, or waiting for bytes; it
// takes no session but the one it serves, no password but the right one,
// and logs no secret.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>

#include "HandshakeFuzz.h"

namespace {

using sl::AuthenticationLayerBase;
using sl::fuzz::Bytes;

const Bytes& HandshakeKey()
{
    static const Bytes key = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                              0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};
    return key;
}

const Bytes& HandshakeIv()
{
    static const Bytes iv = {0x01, 0x12, 0x23, 0x34, 0x45, 0x56, 0x67, 0x78};
    return iv;
}

// The key records a client sends for this session, for none and for another.
enum Asks { kThisSession, kAnySession, kOtherSession };

const Bytes& KeyRecord(int asks)
{
    static const std::vector<Bytes> records = [] {
        sl::ServerListMap servers;
        sl::fuzz::Keys().PinIn(servers, sl::fuzz::kServerId);
        sl::CONNECTION_SETTINGS client;
        client.server_list = &servers;
        client.server_id = sl::fuzz::kServerId;
        std::vector<Bytes> made;
        for (const std::string& id :
             {AuthenticationLayerBase::mapSessionIDToServerID(sl::fuzz::kSessionId), std::string("00000000"),
              AuthenticationLayerBase::mapSessionIDToServerID("87654321")}) {
            Bytes record;
            if (AuthenticationLayerBase::BuildKeyRecord(client, id, HandshakeKey(), HandshakeIv(), record) !=
                hx::NoError) {
                __builtin_trap();
            }
            made.push_back(record);
        }
        return made;
    }();
    return records[static_cast<size_t>(asks)];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    sl::fuzz::KeepLogLines();
    const uint8_t mode = data[0];
    const bool sealed = mode & 1;
    const bool passwordRequired = mode & 2;
    const bool advisor = mode & 4;
    const int asks = ((mode >> 3) & 3) % 3;

    sl::fuzz::End end;
    sl::CONNECTION_SETTINGS settings;
    settings.role = 4;
    settings.session_id = sl::fuzz::kSessionId;
    settings.server_private_key = sl::fuzz::Keys().privateKey;
    settings.password_required = passwordRequired;
    settings.pwd_salt = sl::fuzz::Salt();
    settings.pwd_dev_key = sl::fuzz::DeviceKey();
    if (end.chain().Connect(settings) != hx::NoError) {
        __builtin_trap();
    }
    end.pipe().ReportConnect(hx::NoError);

    Bytes bytes;
    if (sealed) {
        bytes = advisor ? AuthenticationLayerBase::AdvisorHello() : AuthenticationLayerBase::ClientHello();
        const Bytes& record = KeyRecord(asks);
        bytes.insert(bytes.end(), record.begin(), record.end());
        sl::EncryptionHelper cipher;
        if (!sl::fuzz::WriterCipher(cipher, HandshakeKey(), HandshakeIv())) {
            __builtin_trap();
        }
        const Bytes messages = sl::fuzz::SealedMessages(cipher, data + 2, size - 2);
        bytes.insert(bytes.end(), messages.begin(), messages.end());
    } else {
        bytes.assign(data + 2, data + size);
    }
    sl::fuzz::Deliver(end, bytes, data[1]);
    sl::fuzz::CheckOutcome(end);

    const std::string devKey = sl::HandshakeRecords::Hex(sl::fuzz::DeviceKey());
    const bool connected = end.top().mEvents == std::vector<std::string>{"connect 0"};
    if (connected) {
        // Only a peer that sealed a key to the server's key gets a session,
        // only for this one, and only with the password where it is asked.
        std::string text(reinterpret_cast<const char*>(data), size);
        for (char& letter : text) {
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
        }
        if (!sealed || asks == kOtherSession || (passwordRequired && text.find(devKey) == std::string::npos)) {
            __builtin_trap();
        }
    }
    if (end.chain().GetFailedPasswordCount() > AuthenticationLayerBase::kMaxPasswordFailures + 1) {
        __builtin_trap();
    }
    sl::fuzz::TrapLoggedSecret(sl::fuzz::kPassword, data, size);
    sl::fuzz::TrapLoggedSecret(devKey, data, size);
    sl::fuzz::TrapLoggedSecret(sl::HandshakeRecords::Hex(HandshakeKey()), data, size);
    sl::fuzz::TrapLoggedSessionKeys(end, data, size);
    return 0;
}

// The client and advisor roles of the authentication layer read the
// server's hello and answers. The first byte chooses the role and how the
// rest arrives: raw, as the server's bytes; or sealed, as a server that
// holds the pinned key sends them (its hello, then each '\0'-separated
// part of the rest as one message encrypted under the session key the
// client sealed). The second byte sizes the pieces the bytes arrive in.
// Whatever arrives, the layer ends connected, closed with an error, or
// waiting; it connects only to a server that opened its key record, and
// logs neither the session password nor the keys.
#include <cstddef>
#include <cstdint>
#include <string>

#include "HandshakeFuzz.h"

namespace {

using sl::AuthenticationLayerBase;
using sl::fuzz::Bytes;

bool AnswerPassword(const std::string&, std::string& password, void*)
{
    password = sl::fuzz::kPassword;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    sl::fuzz::KeepLogLines();
    static sl::ServerListMap servers = [] {
        sl::ServerListMap pinned;
        sl::fuzz::Keys().PinIn(pinned, sl::fuzz::kServerId);
        return pinned;
    }();
    const uint8_t mode = data[0];
    const bool sealed = mode & 1;
    const bool advisor = mode & 2;

    sl::fuzz::End end;
    sl::CONNECTION_SETTINGS settings;
    settings.server_list = &servers;
    settings.server_id = sl::fuzz::kServerId;
    settings.session_id = sl::fuzz::kSessionId;
    settings.encryption_key_callback = &AnswerPassword;
    if (advisor) {
        settings.role = 0;
        if (end.chain().Listen(settings, 1) != hx::NoError) {
            __builtin_trap();
        }
    } else {
        settings.role = 2;
        if (end.chain().Connect(settings) != hx::NoError) {
            __builtin_trap();
        }
    }
    end.pipe().ReportConnect(hx::NoError);
    const size_t helloBytes = end.pipe().mWire.size();

    Bytes sessionKey;
    if (sealed) {
        // The server's hello, then what the client sealed tells the key.
        sl::fuzz::Deliver(end, AuthenticationLayerBase::ServerHello(), data[1]);
        sl::CONNECTION_SETTINGS server;
        server.server_private_key = sl::fuzz::Keys().privateKey;
        const size_t recordBytes = AuthenticationLayerBase::KeyRecordBytes(server);
        const Bytes& wire = end.pipe().mWire;
        if (wire.size() < helloBytes + recordBytes) {
            __builtin_trap();
        }
        const Bytes record(wire.begin() + static_cast<std::ptrdiff_t>(helloBytes),
                           wire.begin() + static_cast<std::ptrdiff_t>(helloBytes + recordBytes));
        std::string id;
        Bytes iv;
        if (AuthenticationLayerBase::ReadKeyRecord(server, record, id, sessionKey, iv) != hx::NoError) {
            __builtin_trap();
        }
        sl::EncryptionHelper cipher;
        if (!sl::fuzz::WriterCipher(cipher, sessionKey, iv)) {
            __builtin_trap();
        }
        sl::fuzz::Deliver(end, sl::fuzz::SealedMessages(cipher, data + 2, size - 2), data[1]);
    } else {
        sl::fuzz::Deliver(end, Bytes(data + 2, data + size), data[1]);
    }
    sl::fuzz::CheckOutcome(end);

    const bool connected = end.top().mEvents == std::vector<std::string>{"connect 0"};
    if (connected && !sealed) {
        __builtin_trap();  // a server without the pinned key got in
    }
    sl::fuzz::TrapLoggedSecret(sl::fuzz::kPassword, data, size);
    sl::fuzz::TrapLoggedSecret(sl::HandshakeRecords::Hex(sessionKey), data, size);
    sl::fuzz::TrapLoggedSessionKeys(end, data, size);
    return 0;
}

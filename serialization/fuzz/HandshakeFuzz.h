#pragma once

// What the handshake fuzz targets share: the test key pair and password,
// a log sink that keeps one input's lines, the peer's messages sealed the
// way a genuine peer sends them, and the outcome every run must reach.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "../tests/presentation/PipeLayer.h"
#include "../tests/presentation/ServerKeys.h"
#include "FullLog.h"
#include "PipeFeed.h"
#include "presentation/AuthenticationLayer.h"
#include "presentation/EncryptionFrame.h"
#include "presentation/EncryptionHelper.h"
#include "presentation/HandshakeRecords.h"

namespace sl::fuzz {

using Bytes = std::vector<unsigned char>;
using Auth = AuthenticationLayer<test::PipeLayer>;
using End = test::ChainEnd<Auth>;

inline constexpr int32_t kServerId = 7;
inline const std::string kSessionId = "12345678";
// Not a byte the handshake's text can carry, so no peer can echo it.
inline const std::string kPassword = "fuzz\x01password";

inline const test::ServerKeys& Keys()
{
    static const test::ServerKeys keys = test::ServerKeys::First();
    return keys;
}

inline const Bytes& Salt()
{
    static const Bytes salt = {0x5A, 0x11, 0x7E, 0x42, 0x09, 0xC3, 0x88, 0x01};
    return salt;
}

// The device key the password gives with Salt(), derived once.
inline const Bytes& DeviceKey()
{
    static const Bytes key = [] {
        Bytes derived;
        EncryptionHelper::derive_pkcs5_key(EncryptionHelper::normalizePassword(kPassword), Salt(), derived);
        return derived;
    }();
    return key;
}

// The lines logged while one input runs.
inline std::vector<std::string>& LogLines()
{
    static std::vector<std::string> lines;
    return lines;
}

inline void KeepLogLines()
{
    static const bool installed =
        (hx::SetLogSink([](int, const std::string& line) { LogLines().push_back(line); }), true);
    (void)installed;
    LogLines().clear();
}

// A secret that reached the log, unless the input carried it itself.
inline void TrapLoggedSecret(const std::string& secret, const uint8_t* data, size_t size)
{
    if (secret.empty() || std::string(reinterpret_cast<const char*>(data), size).find(secret) != std::string::npos) {
        return;
    }
    for (const std::string& line : LogLines()) {
        if (line.find(secret) != std::string::npos) {
            __builtin_trap();
        }
    }
}

// The keys a finished handshake raised to the layer above, if logged.
inline void TrapLoggedSessionKeys(End& end, const uint8_t* data, size_t size)
{
    for (const std::string& properties : end.top().mProperties) {
        for (const std::string name : {"--pwdDevKey \"", "--netLayerCryptoKey \""}) {
            const size_t at = properties.find(name);
            if (at != std::string::npos) {
                const size_t start = at + name.size();
                TrapLoggedSecret(properties.substr(start, properties.find('"', start) - start), data, size);
            }
        }
    }
}

// The cipher a peer that holds key and iv writes with.
inline bool WriterCipher(EncryptionHelper& cipher, const Bytes& key, const Bytes& iv)
{
    return cipher.setKey(key.data(), static_cast<int>(key.size())) &&
           cipher.initCipherEncrypt_cbc(iv.data(), iv.size());
}

// Each '\0'-separated part of text as one encrypted frame, in order.
inline Bytes SealedMessages(EncryptionHelper& cipher, const uint8_t* text, size_t size)
{
    Bytes out;
    size_t start = 0;
    for (size_t at = 0; at <= size; ++at) {
        if (at == size || text[at] == 0) {
            Bytes frame;
            if (!EncryptionFrame::Write(cipher, text + start, at - start, frame)) {
                __builtin_trap();
            }
            out.insert(out.end(), frame.begin(), frame.end());
            start = at + 1;
        }
    }
    return out;
}

// Every run ends in one of three ways: connected with the handshake done,
// closed with an error code and a log line, or still waiting below for
// bytes.
inline void CheckOutcome(End& end)
{
    const std::vector<std::string>& events = end.top().mEvents;
    Auth& layer = end.chain();
    if (events.empty()) {
        if (layer.mState.load() == CLOSED || end.pipe().mRequests.empty()) {
            __builtin_trap();
        }
        return;
    }
    // An advisor's failed handshake ends its listen.
    if (events.size() != 1 || (events[0].rfind("connect ", 0) != 0 && events[0].rfind("listen ", 0) != 0)) {
        __builtin_trap();
    }
    if (events[0] == "connect 0") {
        if (layer.mState.load() != CONNECTED || layer.GetHandshakeState() != AuthenticationLayerBase::HANDSHAKE_DONE) {
            __builtin_trap();
        }
        return;
    }
    if (events[0] == "listen 0 " || layer.mState.load() != CLOSED || !end.top().mProperties.empty() ||
        LogLines().empty()) {
        __builtin_trap();
    }
}

}  // namespace sl::fuzz

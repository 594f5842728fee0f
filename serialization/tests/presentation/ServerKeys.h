#pragma once

// RSA key pairs for tests of the handshake, made once per process: the
// public key as DER SubjectPublicKeyInfo (what the server list pins), the
// private key as DER (what the server role holds).

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdint>
#include <vector>

#include "transport/ServerList.h"

namespace sl::test {

struct ServerKeys {
    std::vector<unsigned char> publicKey;
    std::vector<unsigned char> privateKey;

    static ServerKeys Make()
    {
        ServerKeys keys;
        EVP_PKEY* key = EVP_RSA_gen(2048);
        if (!key) {
            return keys;
        }
        keys.publicKey.resize(static_cast<size_t>(i2d_PUBKEY(key, nullptr)));
        unsigned char* at = keys.publicKey.data();
        i2d_PUBKEY(key, &at);
        keys.privateKey.resize(static_cast<size_t>(i2d_PrivateKey(key, nullptr)));
        at = keys.privateKey.data();
        i2d_PrivateKey(key, &at);
        EVP_PKEY_free(key);
        return keys;
    }
    static const ServerKeys& First()
    {
        static const ServerKeys keys = Make();
        return keys;
    }
    static const ServerKeys& Second()
    {
        static const ServerKeys keys = Make();
        return keys;
    }

    // servers holds one entry, under serverId, pinning this public key.
    void PinIn(ServerListMap& servers, int32_t serverId) const
    {
        servers.clear();
        AddServerToList(servers, serverId, 0, "cs.invalid", "", 443, "cs.invalid", ServerListEntry::DEFAULT_LOCATION,
                        1, publicKey.data(), static_cast<int32_t>(publicKey.size()), "");
    }
};

}  // namespace sl::test

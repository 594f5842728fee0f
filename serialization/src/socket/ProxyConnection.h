#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ErrorID.h"
#include "transport/NetworkSettings.h"

namespace sl {

struct CurlEasyCleanup {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlEasyCleanup>;

// A libcurl handle, after the library's one start-up of the process (which
// is not thread-safe on its own).
CURL* NewCurlHandle();

// The HTTP proxy of a way and how to log on to it. The password lives only
// here and in libcurl's handle: it is never printed.
struct ProxyAccess {
    static ProxyAccess From(const NETWORK_SETTINGS& settings);
    // False (logged, source logPath) for a proxy whose port libcurl would
    // not take: it would ask its default port instead and offer the
    // credentials to whatever listens there.
    bool HasTcpPort(const char* logPath) const;
    // Proxy, authentication and credentials on a handle, plus a progress
    // check that ends the transfer once stop is set.
    void Apply(CURL* handle, const std::atomic<bool>* stop) const;

    std::string host;
    int32_t port = 0;
    int32_t authType = 0;  // as NETWORK_SETTINGS::auth_type
    std::string login;
    std::string password;
    std::string domain;
};

// Opens a tunnel to host:port through the proxy with CONNECT: the connected
// socket (the caller's to close), or -1 with error set and one log line.
// Ends early once stop is set.
int ProxyConnect(const ProxyAccess& proxy, const std::string& host, uint16_t port, const std::atomic<bool>& stop,
                 hx::ErrorID& error, const char* logPath);

}  // namespace sl

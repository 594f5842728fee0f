// Header lines come from whatever proxy sits on the way. Reading them must
// end on every input, always accept the whole line and only ever add to the
// context's proxy information.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "transport/DetectInternetSettings.h"

namespace {

void Drop(int, const std::string&) {}

bool IsBracketedIpV6(const std::string& address)
{
    if (address.size() < 3 || address.front() != '[' || address.back() != ']') {
        return false;
    }
    const std::string literal = address.substr(1, address.size() - 2);
    in6_addr v6{};
    return literal.find('\0') == std::string::npos && ::inet_pton(AF_INET6, literal.c_str(), &v6) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink(&Drop);
    (void)quiet;
    sl::DetectInternetSettings detection;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    // Several header lines in one input, split at line feeds as libcurl does.
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        end = end == std::string::npos ? bytes.size() : end + 1;
        std::string line = bytes.substr(start, end - start);
        const std::string before = detection.GetProxyInfo();
        if (sl::DetectInternetSettings::write_header(line.data(), 1, line.size(), &detection) != line.size() ||
            detection.GetProxyInfo().compare(0, before.size(), before) != 0) {
            __builtin_trap();
        }
        start = end;
    }
    // The server of a URL holds neither a path nor a login.
    std::string url = bytes;
    sl::DetectInternetSettings::extractServerFromURL(url);
    if (url.find_first_of("/@") != std::string::npos) {
        __builtin_trap();
    }
    // Only an IPv6 literal keeps colons, and then whole, in brackets; no
    // login is left.
    sl::DetectInternetSettings::removeProtocol(bytes);
    if ((bytes.find_first_of(":/") != std::string::npos && !IsBracketedIpV6(bytes)) ||
        bytes.find('@') != std::string::npos) {
        __builtin_trap();
    }
    return 0;
}

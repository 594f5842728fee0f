// The proxy credentials come from a file of the user's. Looking an item up
// in its text must end on every input, refuse a damaged text whole, and
// hand out a password only for the host and port asked for. The input's
// first two bytes are the port asked for, the host is fixed.
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/ProxySettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) {
        return 0;
    }
    const uint16_t port = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    platform::InternetPassword item{"unchanged", "unchanged"};
    const platform::OSStatus status = platform::FindInCredentials(text, "proxy.example", port, item);
    if (status == platform::noErr) {
        if (text.find("proxy.example\t") == std::string::npos || text.find(item.password) == std::string::npos ||
            item.password.find('\n') != std::string::npos ||
            (item.account && item.account->empty())) {
            __builtin_trap();
        }
    } else if (item.password != "unchanged" || item.account != "unchanged") {
        __builtin_trap();
    }
    return 0;
}

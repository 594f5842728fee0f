// The proxy comes from the environment variable http_proxy. Reading it must
// end on every input and give either no setting, no proxy, or an enabled
// proxy with a printable host and a port in range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/ProxySettings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string value(reinterpret_cast<const char*>(data), size);
    const platform::HttpProxySetting setting = platform::ParseProxyVariable(value);
    if (!setting.enable) {
        if (setting.host || setting.port) {
            __builtin_trap();
        }
        return 0;
    }
    if (*setting.enable == 0) {
        if (!value.empty() || setting.host || setting.port) {
            __builtin_trap();
        }
        return 0;
    }
    if (*setting.enable != 1 || !setting.host || setting.host->empty() || setting.host->size() > 255) {
        __builtin_trap();
    }
    for (char c : *setting.host) {
        if (c <= ' ' || c > '~') {
            __builtin_trap();
        }
    }
    if (setting.port && (*setting.port < 1 || *setting.port > 65535)) {
        __builtin_trap();
    }
    return 0;
}

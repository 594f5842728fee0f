// The keychain file is the user's, and anything may stand in it. Looking an
// item up in its text must end on every input and hand out a password only
// of a whole line of the service and account asked for. The input's first
// byte chooses the account asked for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "system/Keychain.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    const std::string account = data[0] & 1 ? "SessionPassword" : "";
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string password = "unchanged";
    const platform::OSStatus status = platform::FindInKeychainText(text, "hx client", account, password);
    if (status == platform::noErr) {
        const std::string line = "hx client\t" + account + "\t" + password;
        if (text.find(line) == std::string::npos || password.find('\n') != std::string::npos) {
            __builtin_trap();
        }
    } else if (password != "unchanged") {
        __builtin_trap();
    }
    return 0;
}

// Stored text of a private setting, as a preferences file may hold it under
// any name: decrypting ends on every input, and what decrypts encrypts again
// under the same name to text that decrypts to it.
// Input: the stored name, NUL, the stored text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "FullLog.h"
#include "configuration/PrivateSettingsCipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    if (split == std::string::npos) {
        return 0;
    }
    const std::string name = input.substr(0, split);
    const std::string text = input.substr(split + 1);
    const hx::configuration::PrivateSettingsCipher cipher;
    int32_t number = 0;
    (void)cipher.DecryptInt(name, text, number);
    std::string plain;
    if (!cipher.DecryptString(name, text, plain)) {
        return 0;
    }
    // Encryption keeps the text up to its first NUL.
    const std::string kept = plain.c_str();
    std::string again;
    if (!cipher.DecryptString(name, cipher.EncryptString(name, kept), again) || again != kept) {
        std::abort();
    }
    return 0;
}

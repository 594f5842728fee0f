// Reads preferences files of any content: what is accepted must come back
// unchanged through the written form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "corefoundation/Preferences.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    platform::PreferenceEntries entries;
    std::string error;
    if (!platform::ParsePreferences(text, entries, error)) {
        return 0;
    }
    platform::PreferenceEntries again;
    if (!platform::ParsePreferences(platform::FormatPreferences(entries), again, error) || !(again == entries)) {
        std::abort();
    }
    return 0;
}

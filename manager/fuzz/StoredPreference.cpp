// Stored preferences of any key, type and text: an accepted one never sets
// another option, and any text written as a value reads back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "FullLog.h"
#include "corefoundation/Preferences.h"
#include "configuration/MapPropertyStore.h"
#include "configuration/Preferences_MacOSX.h"
#include "configuration/PropertyFilter.h"

namespace {

using hx::configuration::MapPropertyStore;
using hx::configuration::PropertyFilter;

constexpr const char* kDomain = "fuzz";
constexpr const char* kWatched = "public_wr:x:Watched";

void Silent(int, const std::string&) {}

// Input: type letter, key, NUL, value text.
void CheckStoredValue(const std::string& input)
{
    const size_t split = input.find('\0');
    if (input.empty() || split == std::string::npos) {
        return;
    }
    const platform::PreferenceValue value{static_cast<platform::PreferenceValue::Type>(input[0]),
                                          input.substr(split + 1)};
    const std::string key = input.substr(1, split - 1);
    if (key == kWatched) {
        return;
    }
    auto store = std::make_shared<platform::MemoryPreferences>();
    store->SetValue(key, &value, kDomain, platform::PreferenceLevel::CurrentUser);
    hx::Preferences_MacOSX backend(store);
    backend.Init(0, nullptr, kDomain, 0, nullptr, nullptr, nullptr);
    MapPropertyStore properties;
    PropertyFilter filter(properties, false, true);
    filter.AddStringFilterEntry(kWatched, PropertyFilter::ENCRYPTION_OFF);
    backend.ReadInFilteredProperties(filter, hx::RegistryManager::CURRENT_USER);
    std::string injected;
    if (properties.GetPropertyAsString(kWatched, injected, true)) {
        std::abort();
    }
}

void CheckRoundTrip(const std::string& input)
{
    const std::string text = input.c_str();
    auto store = std::make_shared<platform::MemoryPreferences>();
    hx::Preferences_MacOSX backend(store);
    backend.Init(0, nullptr, kDomain, 0, nullptr, nullptr, nullptr);
    MapPropertyStore source;
    source.SetPropertyAsString(kWatched, text, true);
    PropertyFilter writer(source, false, true);
    writer.AddStringFilterEntry(kWatched, PropertyFilter::ENCRYPTION_OFF);
    MapPropertyStore target;
    PropertyFilter reader(target, writer, false, true);
    std::string back;
    if (!backend.WriteOutFilteredProperties(writer, hx::RegistryManager::CURRENT_USER) ||
        backend.Reinit() != hx::NoError ||
        !backend.ReadInFilteredProperties(reader, hx::RegistryManager::CURRENT_USER) ||
        !target.GetPropertyAsString(kWatched, back, true) || back != text) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    hx::SetLogSink(&Silent);
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckStoredValue(input);
    CheckRoundTrip(input);
    return 0;
}

#include "WindowProperties.h"

#include <algorithm>
#include <cstring>

namespace platform::x11 {

namespace {

// The items of a format-32 property of the type, bounded by the bytes it
// holds; empty for another type or format.
std::vector<unsigned long> LongItems(const WindowProperty& property, unsigned long type, size_t most)
{
    std::vector<unsigned long> items;
    if (property.type != type || property.format != 32) {
        return items;
    }
    const size_t present = std::min<size_t>(property.items, property.bytes.size() / sizeof(unsigned long));
    items.resize(std::min(present, most));
    if (!items.empty()) {
        std::memcpy(items.data(), property.bytes.data(), items.size() * sizeof(unsigned long));
    }
    return items;
}

}  // namespace

std::optional<std::vector<unsigned long>> ClientListOf(const WindowProperty& property, unsigned long windowType)
{
    if (property.type != windowType || property.format != 32) {
        return std::nullopt;
    }
    return LongItems(property, windowType, kMaxListedWindows);
}

std::optional<std::string> NetWindowNameOf(const WindowProperty& property, unsigned long utf8Type)
{
    if (property.type != utf8Type || property.format != 8) {
        return std::nullopt;
    }
    const size_t length = std::min({static_cast<size_t>(property.items), property.bytes.size(),
                                    static_cast<size_t>(kMaxWindowNameBytes)});
    return std::string(property.bytes.begin(), property.bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

pid_t WindowProcessOf(const WindowProperty& property, unsigned long cardinalType)
{
    const std::vector<unsigned long> pid = LongItems(property, cardinalType, 2);
    if (pid.size() != 1 || property.items != 1) {
        return 0;
    }
    return pid[0] > 0 && pid[0] <= kMaxProcessId ? static_cast<pid_t>(pid[0]) : 0;
}

}  // namespace platform::x11

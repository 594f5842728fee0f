// The window properties other X clients set on the shared display: the
// client list, names and processes, whatever their type, format, claimed
// count and bytes. What is taken stays within its bounds and within the
// bytes given; a name becomes a string of no more characters than bytes.
// The first byte chooses the property and its type, the second the format,
// the next four the count the server claims; the rest are its bytes.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "corefoundation/CFString.h"
#include "x11/WindowProperties.h"

namespace {

constexpr unsigned long kWindowAtom = 33;
constexpr unsigned long kUtf8Atom = 300;
constexpr unsigned long kCardinalAtom = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 6) {
        return 0;
    }
    const unsigned long types[] = {kWindowAtom, kUtf8Atom, kCardinalAtom, 0};
    constexpr int kFormats[] = {0, 8, 16, 32};
    platform::x11::WindowProperty property;
    property.type = types[(data[0] >> 2) % 4];
    property.format = kFormats[data[1] % 4];
    uint32_t claimed = 0;
    std::memcpy(&claimed, data + 2, sizeof claimed);
    property.items = claimed;
    property.bytes.assign(data + 6, data + size);
    const size_t longs = property.bytes.size() / sizeof(unsigned long);
    switch (data[0] % 3) {
    case 0:
        if (const auto list = platform::x11::ClientListOf(property, kWindowAtom);
            list && (list->size() > platform::x11::kMaxListedWindows || list->size() > longs)) {
            __builtin_trap();
        }
        break;
    case 1:
        if (const auto name = platform::x11::NetWindowNameOf(property, kUtf8Atom)) {
            if (name->size() > static_cast<size_t>(platform::x11::kMaxWindowNameBytes) ||
                name->size() > property.bytes.size() ||
                platform::CFStringCreateWithUTF8(*name)->size() > name->size()) {
                __builtin_trap();
            }
        }
        break;
    default:
        if (const pid_t pid = platform::x11::WindowProcessOf(property, kCardinalAtom);
            pid < 0 || static_cast<unsigned long>(pid) > platform::x11::kMaxProcessId) {
            __builtin_trap();
        }
        break;
    }
    return 0;
}

// Files arrive at the test client's picture reader: a file is read as a
// picture whose pixels fill its sides exactly, or refused with a reason,
// and a refusal leaves the picture as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/TestClientProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    shared_test::PpmImage image;
    image.width = -1;
    std::string error;
    const bool read = shared_test::ReadPpmImage(bytes, image, error);
    if (read == !error.empty()) {
        __builtin_trap();
    }
    if (read) {
        if (image.width < 1 || image.height < 1 || image.width > shared_test::kMaxPpmSide ||
            image.height > shared_test::kMaxPpmSide ||
            image.pixels.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height)) {
            __builtin_trap();
        }
        for (const uint32_t pixel : image.pixels) {
            if (pixel > 0xFFFFFFu) {
                __builtin_trap();
            }
        }
    } else if (image.width != -1 || !image.pixels.empty()) {
        __builtin_trap();
    }
    return 0;
}

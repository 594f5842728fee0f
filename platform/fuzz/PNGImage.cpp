// The status images are files beside the program, which anyone with write
// access there may replace. Decoding their bytes must end on every input,
// refuse what holds no PNG image of sane size, and give exactly one pixel
// per pixel of the sizes the header states.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "appkit/AppKitImages.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    const bool decoded = platform::NSImage::DecodePNG(data, size, pixels, width, height);
    int headerWidth = 0;
    int headerHeight = 0;
    const bool header = platform::NSImage::ReadPNGSize(data, size, headerWidth, headerHeight);
    if (decoded) {
        if (!header || width != headerWidth || height != headerHeight ||
            pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
            __builtin_trap();
        }
    } else if (!pixels.empty()) {
        __builtin_trap();
    }
    return 0;
}

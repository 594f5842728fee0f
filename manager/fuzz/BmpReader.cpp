// BMP files come from disk and from the program's assets. Loading must end
// on every input, stay inside the file and the bitmap, and either take the
// whole image or leave the bitmap as it was.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "FullLog.h"
#include "FuzzFile.h"
#include "graphic/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink([](int, const std::string&) {});
    (void)quiet;
    const std::string& path = hx::fuzz::InputFile(data, size, ".bmp");
    const bool invert = size > 0 && (data[size - 1] & 1);
    hx::Bitmap b(2, 1, false, 0x00ABCDEF);
    if (b.LoadBMPFile(path, 1 + (size > 1 ? data[size - 2] % 3 : 0), 1, invert) != hx::NoError) {
        if (b.Width() != 2 || b.Height() != 1 || b.m_pixels[0] != 0x00ABCDEF || b.m_pixels[1] != 0x00ABCDEF) {
            __builtin_trap();
        }
        return 0;
    }
    // every pixel of the loaded image is readable
    uint32_t sum = 0;
    for (size_t i = 0; i < static_cast<size_t>(b.Stride()) * static_cast<size_t>(b.Height()); ++i) {
        sum += b.m_pixels[i];
    }
    volatile uint32_t sink = sum;
    (void)sink;
    return 0;
}

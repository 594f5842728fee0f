// JPEG files come from disk and from the program's assets. Loading must end
// on every input without leaving the process, stay inside the file and the
// bitmap, and either take the whole image or leave the bitmap as it was.
#include <cstddef>
#include <cstdint>

#include "FullLog.h"
#include "FuzzFile.h"
#include "graphic/Bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const hx::LogSink quiet = hx::SetLogSink([](int, const std::string&) {});
    (void)quiet;
    const std::string& path = hx::fuzz::InputFile(data, size, ".jpg");
    hx::Bitmap b(2, 1, true, 0x80ABCDEF);
    if (b.LoadJPGFile(path) != hx::NoError) {
        if (b.Width() != 2 || b.Height() != 1 || b.m_pixels[0] != 0x80ABCDEF || !b.m_hasTransparencyChannel) {
            __builtin_trap();
        }
        return 0;
    }
    if (b.m_hasTransparencyChannel) {
        __builtin_trap();
    }
    // every pixel of the loaded image is readable and has its top byte clear
    uint32_t top = 0;
    const size_t count = static_cast<size_t>(b.Stride()) * static_cast<size_t>(b.Height());
    for (size_t i = 0; i < count; ++i) {
        top |= b.m_pixels[i];
    }
    if ((top >> 24) != 0) {
        __builtin_trap();
    }
    return 0;
}

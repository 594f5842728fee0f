#include "graphic/RGBQUAD.h"

#include <cstdlib>
#include <mutex>

namespace hx {

tavik_rand RGBQUAD::randGen(185.0f);

namespace {

std::mutex& RandGenLock()
{
    static std::mutex lock;
    return lock;
}

// Opacity weight of a pixel from its top byte: 256 opaque, 0 transparent.
int32_t Weight(uint32_t v)
{
    const int32_t t = static_cast<int32_t>(v >> 24);
    return t <= 0x80 ? 256 - t : 255 - t;
}

int32_t Channel(uint32_t v, int shift)
{
    return static_cast<int32_t>((v >> shift) & 0xFF);
}

}  // namespace

void RGBQUAD::SetRandomColor()
{
    std::lock_guard<std::mutex> guard(RandGenLock());
    value = randGen.getRand() % 16777215u;
}

void RGBQUAD::FlipBGRAToRGBAArea(unsigned int* pixels, int count)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t v = pixels[i];
        pixels[i] = (v & 0xFF00FF00u) | (v & 0xFFu) << 16 | (v >> 16 & 0xFFu);
    }
}

uint32_t RGBQUAD::RgbSquareDistance(unsigned int a, unsigned int b)
{
    const int32_t wa = Weight(a);
    const int32_t wb = Weight(b);
    uint32_t sum = 0;
    for (int shift : {0, 8, 16}) {
        const int32_t d = ((Channel(a, shift) * wa) >> 8) - ((Channel(b, shift) * wb) >> 8);
        sum += static_cast<uint32_t>(d * d);
    }
    return sum;
}

int32_t RGBQUAD::ArgbSquareDistance(unsigned int a, unsigned int b)
{
    const int32_t dw = Weight(a) - Weight(b);
    return static_cast<int32_t>(RgbSquareDistance(a, b)) + 3 * dw * dw;
}

void RGBQUAD::InterimValue(RGBQUAD& out, const RGBQUAD& a, const RGBQUAD& b, int f)
{
    uint32_t result = out.value & 0xFF000000u;
    for (int shift : {16, 0, 8}) {
        const int64_t diff = std::abs(Channel(a.value, shift) - Channel(b.value, shift));
        result |= (static_cast<uint32_t>(f * diff / 1024) & 0xFFu) << shift;
    }
    out.value = result;
}

std::ostream& operator<<(std::ostream& os, const RGBQUAD& c)
{
    return os << "red: " << unsigned{c.Red()} << ", green: " << unsigned{c.Green()} << ", blue: " << unsigned{c.Blue()};
}

}  // namespace hx

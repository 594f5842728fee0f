// Strips of JPEG tiles arrive from the sharing peer as abbreviated images.
// The first byte picks the strip's width (1 to 4 tiles) and whether the
// image is read as coefficients, unit by unit as the DCT layer reads it, or
// decoded to pixels; the rest is the image.
// A refused image must leave its input whole, an image read must take only
// its own bytes, and afterwards a known image must still read exactly.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FullLog.h"
#include "FuzzInput.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/JpegCoder.h"
#include "bitmap_compression/MicroTile.h"
#include "mem/MemoryAtomList.h"

using namespace service_layer::bmp_processing;

namespace {

using Coder = LayeredBitmapEx::JpegCoder;

constexpr int kKnownTiles = 3;

struct Known {
    std::vector<uint8_t> coefficientImage;
    std::vector<int16_t> coefficients;
    std::vector<uint8_t> pixelImage;
    std::vector<uint8_t> pixels;
};

std::vector<uint8_t> Bytes(const hx::mem::MemoryAtomList& list)
{
    std::vector<uint8_t> out(list.size());
    list.copy(out.data());
    return out;
}

// Red, green and blue of each pixel; the top bytes the decoder leaves are
// not part of the result.
std::vector<uint8_t> StripPixels(Coder& coder, int tiles)
{
    std::vector<uint8_t> rgb;
    for (size_t r = 0; r < 16; ++r) {
        const uint32_t* row = coder.GetWorkBuffer() + r * Coder::kRowPixels;
        for (size_t x = 0; x < static_cast<size_t>(tiles) * 16; ++x) {
            for (const int shift : {16, 8, 0}) {
                rgb.push_back(static_cast<uint8_t>(row[x] >> shift));
            }
        }
    }
    return rgb;
}

// Reads a strip into DCT tiles; their coefficients in order, or nothing.
std::vector<int16_t> ReadTiles(Coder& coder, hx::mem::MemoryAtomList& in, int tiles)
{
    std::vector<TilePtr> read;
    for (int k = 0; k < tiles; ++k) {
        read.emplace_back(MicroTile::Create(DCT_GROUP));
    }
    const hx::ErrorID result =
        coder.ReadCoefficients(in, tiles, [&](jvirt_barray_ptr* arrays, jpeg_decompress_struct* dinfo) {
            bool all = true;
            for (int k = 0; k < tiles; ++k) {
                all = static_cast<DctTile&>(*read[static_cast<size_t>(k)]).CopyInCoeff(arrays, dinfo, k) && all;
            }
            return all;
        });
    std::vector<int16_t> out;
    if (result == hx::NoError) {
        for (const TilePtr& tile : read) {
            const int16_t* c = static_cast<const DctTile&>(*tile).Coefficients();
            out.insert(out.end(), c, c + DctTile::kCoefficients);
        }
    }
    return out;
}

const Known& MakeKnown(Coder& coder)
{
    static const Known known = [&] {
        Known k;
        std::vector<TilePtr> tiles;
        for (int t = 0; t < kKnownTiles; ++t) {
            tiles.emplace_back(MicroTile::Create(DCT_GROUP));
            int16_t* c = static_cast<DctTile&>(*tiles.back()).Coefficients();
            for (int i = 0; i < DctTile::kCoefficients; i += 7) {
                c[i] = static_cast<int16_t>((i * 31 + t * 17) % 301 - 150);
            }
        }
        hx::mem::MemoryAtomList image;
        coder.WriteCoefficients(image, kKnownTiles, 1, false, [&](jvirt_barray_ptr* arrays, jpeg_compress_struct* c) {
            for (int t = 0; t < kKnownTiles; ++t) {
                static_cast<const DctTile&>(*tiles[static_cast<size_t>(t)]).CopyOutCoeff(arrays, c, t, 0);
            }
        });
        k.coefficientImage = Bytes(image);
        hx::mem::MemoryAtomList again = image;
        k.coefficients = ReadTiles(coder, again, kKnownTiles);

        hx::threading::BasicLock<> lock(coder);
        for (size_t r = 0; r < 16; ++r) {
            uint32_t* row = coder.GetWorkBuffer() + r * Coder::kRowPixels;
            for (size_t x = 0; x < kKnownTiles * 16; ++x) {
                uint32_t pixel = 0;
                for (size_t channel = 0; channel < 3; ++channel) {
                    pixel = pixel << 8 | static_cast<uint8_t>(x + r * 3 + channel * 50);
                }
                row[x] = pixel;
            }
        }
        hx::mem::MemoryAtomList strip;
        coder.EncodeStrip(strip, kKnownTiles);
        k.pixelImage = Bytes(strip);
        coder.DecodeStrip(strip, kKnownTiles);
        k.pixels = StripPixels(coder, kKnownTiles);
        return k;
    }();
    return known;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    Coder& coder = LayeredBitmapEx::gSharedCoder;
    coder.Init();
    const Known& known = MakeKnown(coder);
    if (known.coefficients.empty() || known.pixels.empty()) {
        __builtin_trap();
    }
    if (size == 0) {
        return 0;
    }
    const int tiles = 1 + data[0] % 4;
    const bool toPixels = data[0] & 0x80;
    const bool unitByUnit = data[0] & 0x40;
    ++data;
    --size;

    hx::mem::MemoryAtomList in = service_layer::fuzz::TwoPieces(data, size);
    const std::vector<uint8_t> before = Bytes(in);
    hx::threading::BasicLock<> lock(coder);
    bool read = false;
    if (toPixels) {
        read = coder.DecodeStrip(in, tiles) == hx::NoError;
    } else if (unitByUnit) {
        read = coder.ReadUnits(in, tiles, [](int, const JBLOCKROW*) {}) == hx::NoError;
    } else {
        read = !ReadTiles(coder, in, tiles).empty();
    }
    const std::vector<uint8_t> after = Bytes(in);
    if (after.size() > before.size() ||
        (read ? !std::equal(after.begin(), after.end(), before.end() - static_cast<ptrdiff_t>(after.size()))
              : after != before)) {
        __builtin_trap();
    }

    hx::mem::MemoryAtomList image;
    image.push_back(known.coefficientImage.data(), static_cast<uint32_t>(known.coefficientImage.size()));
    if (ReadTiles(coder, image, kKnownTiles) != known.coefficients || image.size() != 0) {
        __builtin_trap();
    }
    hx::mem::MemoryAtomList strip;
    strip.push_back(known.pixelImage.data(), static_cast<uint32_t>(known.pixelImage.size()));
    if (coder.DecodeStrip(strip, kKnownTiles) != hx::NoError || StripPixels(coder, kKnownTiles) != known.pixels) {
        __builtin_trap();
    }
    return 0;
}

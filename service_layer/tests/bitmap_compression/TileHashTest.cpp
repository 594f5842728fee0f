// Every kind's hash bytes fed to our CRC-16 agree with crcmod's CRC-16/ARC
// of the bytes the kind is defined to hash.
#include <gtest/gtest.h>

#include <random>

#include "Crc16.h"
#include "ExternalTool.h"
#include "TileTestSupport.h"
#include "bitmap_compression/DctTile.h"
#include "bitmap_compression/PaletteTile.h"
#include "bitmap_compression/ReferenceTile.h"
#include "bitmap_compression/SingleColorTile.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

void PutLe(std::vector<uint8_t>& out, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// A random tile of each kind and the bytes its hash covers, built from the
// kind's definition rather than from its memory.
struct Sample {
    TilePtr tile;
    std::vector<uint8_t> bytes;
};

std::vector<Sample> Samples(std::mt19937& rng)
{
    std::vector<Sample> samples;
    uint32_t pixels[256];
    for (uint32_t& p : pixels) {
        p = static_cast<uint32_t>(rng());
    }
    {
        Sample s{Make(TRUE_COLOR_GROUP), {}};
        s.tile->CopyIn(pixels, 16, MaskOf({0, 1, 2, 100}));
        for (int n = 0; n < 256; ++n) {
            PutLe(s.bytes, As<TrueColorTile>(s.tile).Pixels()[n], 4);
        }
        samples.push_back(std::move(s));
    }
    {
        Sample s{Make(REFERENCE_GROUP), {}};
        s.tile->CopyIn(pixels, 16, MicroTile::Mask::g_allSet);
        for (int r = 0; r < 16; ++r) {
            uint32_t word = 0;
            for (int c = 0; c < 16; ++c) {
                word |= ReferenceTile::Code(pixels[16 * r + c], c, r) << (30 - 2 * c);
            }
            PutLe(s.bytes, word, 4);
        }
        samples.push_back(std::move(s));
    }
    {
        Sample s{Make(DCT_GROUP), {}};
        for (int k = 0; k < DctTile::kCoefficients; ++k) {
            As<DctTile>(s.tile).Coefficients()[k] = static_cast<int16_t>(rng());
            PutLe(s.bytes, static_cast<uint16_t>(As<DctTile>(s.tile).Coefficients()[k]), 2);
        }
        samples.push_back(std::move(s));
    }
    const std::vector<uint32_t> palette = TestPalette();
    {
        const uint8_t index = static_cast<uint8_t>(rng() % 253);
        Sample s{Make(SINGLE_COLOR_GROUP), {}};
        auto wire = List({index});
        static_cast<PaletteBasedTile&>(*s.tile).Deserialize(wire, palette);
        PutLe(s.bytes, palette[index], 4);
        samples.push_back(std::move(s));
    }
    for (int group = 1; group <= 3; ++group) {
        const int bits = 1 << (group - 1);
        const int slots = 1 << bits;
        std::vector<uint8_t> bytes(256);
        std::vector<int> slotOf(256);
        for (int n = 0; n < 256; ++n) {
            slotOf[n] = static_cast<int>(rng() % static_cast<unsigned>(slots));
        }
        // slot s shows index 10 + s; the first pixel of each slot fixes the order
        for (int s = 0; s < slots; ++s) {
            slotOf[s] = s;
        }
        for (int n = 0; n < 256; ++n) {
            bytes[n] = static_cast<uint8_t>(10 + slotOf[n]);
        }
        Sample s{Make(group), {}};
        auto wire = List(bytes);
        static_cast<PaletteBasedTile&>(*s.tile).Deserialize(wire, palette);
        for (int w = 0; w < 256 * bits / 32; ++w) {
            uint32_t word = 0;
            for (int j = 0; j < 32 / bits; ++j) {
                word = word << bits | static_cast<uint32_t>(slotOf[w * 32 / bits + j]);
            }
            PutLe(s.bytes, word, 4);
        }
        samples.push_back(std::move(s));
    }
    return samples;
}

TEST(TileHashTest, EveryKindHashesLikeCrc16Arc)
{
    std::mt19937 rng(9);
    std::vector<uint8_t> all;
    std::vector<size_t> offsets{0};
    std::vector<uint16_t> ours;
    for (int round = 0; round < 20; ++round) {
        for (Sample& s : Samples(rng)) {
            hx::Crc16 crc{0};
            s.tile->UpdateHash(crc);
            ours.push_back(crc.value);
            all.insert(all.end(), s.bytes.begin(), s.bytes.end());
            offsets.push_back(all.size());
        }
    }
    const auto theirs = hx::test::CrcmodArc(all, offsets);
    ASSERT_TRUE(theirs) << "python3 with crcmod is needed (scripts/setup.sh installs it)";
    ASSERT_EQ(theirs->size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i], (*theirs)[i]) << "sample " << i << " (kind " << i % 7 << ")";
    }
}

}  // namespace

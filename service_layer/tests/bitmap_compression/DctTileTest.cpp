// DCT tiles against libjpeg's own virtual coefficient arrays: units written
// into a compressor's arrays come back from the decoded datastream.
#include "bitmap_compression/DctTile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdlib>
#include <random>

#include "TileTestSupport.h"

namespace {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void JumpOut(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorJump*>(cinfo->err)->jump, 1);
}

// Coefficients within what baseline Huffman coding carries.
void RandomCoefficients(DctTile& tile, std::mt19937& rng)
{
    std::uniform_int_distribution<int> ac(-300, 300);
    std::uniform_int_distribution<int> dc(-400, 400);
    for (int k = 0; k < DctTile::kCoefficients; ++k) {
        tile.Coefficients()[k] = static_cast<int16_t>(k % 64 == 0 ? dc(rng) : (rng() % 4 == 0 ? ac(rng) : 0));
    }
}

// Each component's horizontal and vertical sampling factor.
using Sampling = std::array<std::array<int, 2>, 3>;

// Writes a strip of tiles (unit k in column k) as a JPEG datastream of the
// sampling; with a reference the units hold the differences to it.
std::vector<uint8_t> WriteSampledStrip(const std::vector<DctTile*>& tiles, const Sampling& sampling,
                                       const std::vector<DctTile*>& references = {}, int* changed = nullptr,
                                       int* unchanged = nullptr)
{
    jpeg_compress_struct cinfo{};
    ErrorJump error;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOut;
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        ADD_FAILURE() << "libjpeg refused the strip";
        return {};
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(16 * tiles.size());
    cinfo.image_height = 16;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    int maxH = 1;
    int maxV = 1;
    for (int ci = 0; ci < 3; ++ci) {
        cinfo.comp_info[ci].h_samp_factor = sampling[static_cast<size_t>(ci)][0];
        cinfo.comp_info[ci].v_samp_factor = sampling[static_cast<size_t>(ci)][1];
        maxH = std::max(maxH, sampling[static_cast<size_t>(ci)][0]);
        maxV = std::max(maxV, sampling[static_cast<size_t>(ci)][1]);
    }
    // the component sizes libjpeg derives, rounded up to whole units
    jvirt_barray_ptr arrays[3];
    for (int ci = 0; ci < 3; ++ci) {
        const jpeg_component_info& comp = cinfo.comp_info[ci];
        auto blocks = [](JDIMENSION pixels, int factor, int max, int unit) {
            const JDIMENSION n = (pixels * static_cast<JDIMENSION>(factor) + 8 * static_cast<JDIMENSION>(max) - 1) /
                                 (8 * static_cast<JDIMENSION>(max));
            return (n + static_cast<JDIMENSION>(unit) - 1) / static_cast<JDIMENSION>(unit) * static_cast<JDIMENSION>(unit);
        };
        arrays[ci] = (*cinfo.mem->request_virt_barray)(
            reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE, TRUE,
            blocks(cinfo.image_width, comp.h_samp_factor, maxH, comp.h_samp_factor),
            blocks(cinfo.image_height, comp.v_samp_factor, maxV, comp.v_samp_factor),
            static_cast<JDIMENSION>(comp.v_samp_factor));
    }
    jpeg_write_coefficients(&cinfo, arrays);
    for (size_t k = 0; k < tiles.size(); ++k) {
        if (references.empty()) {
            tiles[k]->CopyOutCoeff(arrays, &cinfo, static_cast<int>(k), 0);
        } else {
            tiles[k]->CopyOutDeltaCoeff(arrays, &cinfo, *references[k], static_cast<int>(k), 0, changed, unchanged);
        }
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// The strip sampled 4:2:0, or with another horizontal factor of luminance.
std::vector<uint8_t> WriteStrip(const std::vector<DctTile*>& tiles, int hSampling = 2,
                                const std::vector<DctTile*>& references = {}, int* changed = nullptr,
                                int* unchanged = nullptr)
{
    return WriteSampledStrip(tiles, Sampling{{{hSampling, 2}, {1, 1}, {1, 1}}}, references, changed, unchanged);
}

// Reads every unit of a datastream into the tiles; false where a unit does
// not fit a tile.
std::vector<bool> ReadStrip(const std::vector<uint8_t>& data, std::vector<DctTile*>& tiles, bool delta)
{
    jpeg_decompress_struct dinfo{};
    ErrorJump error;
    dinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JumpOut;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&dinfo);
        ADD_FAILURE() << "libjpeg refused the datastream";
        return {};
    }
    jpeg_create_decompress(&dinfo);
    jpeg_mem_src(&dinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&dinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&dinfo);
    std::vector<bool> read;
    for (size_t k = 0; k < tiles.size(); ++k) {
        read.push_back(delta ? tiles[k]->CopyInDeltaCoeff(arrays, &dinfo, static_cast<int>(k))
                             : tiles[k]->CopyInCoeff(arrays, &dinfo, static_cast<int>(k)));
    }
    jpeg_finish_decompress(&dinfo);
    jpeg_destroy_decompress(&dinfo);
    return read;
}

std::vector<TilePtr> Tiles(size_t n)
{
    std::vector<TilePtr> tiles;
    for (size_t i = 0; i < n; ++i) {
        tiles.push_back(Make(DCT_GROUP));
    }
    return tiles;
}

std::vector<DctTile*> Raw(const std::vector<TilePtr>& tiles)
{
    std::vector<DctTile*> raw;
    for (const TilePtr& tile : tiles) {
        raw.push_back(static_cast<DctTile*>(tile.get()));
    }
    return raw;
}

TEST(DctTileTest, CoefficientsRoundTripThroughLibjpeg)
{
    std::mt19937 rng(21);
    std::vector<TilePtr> sent = Tiles(5);
    for (DctTile* tile : Raw(sent)) {
        RandomCoefficients(*tile, rng);
    }
    const std::vector<uint8_t> jpeg = WriteStrip(Raw(sent));
    ASSERT_FALSE(jpeg.empty());
    std::vector<TilePtr> received = Tiles(5);
    std::vector<DctTile*> raw = Raw(received);
    EXPECT_EQ(ReadStrip(jpeg, raw, false), std::vector<bool>(5, true));
    for (size_t k = 0; k < sent.size(); ++k) {
        EXPECT_TRUE(received[k]->Equals(*sent[k], EmptyMask())) << "unit " << k;
    }
}

TEST(DctTileTest, DifferencesAddedToTheReferenceGiveTheTile)
{
    std::mt19937 rng(22);
    std::vector<TilePtr> references = Tiles(3);
    std::vector<TilePtr> tiles = Tiles(3);
    for (size_t k = 0; k < 3; ++k) {
        RandomCoefficients(static_cast<DctTile&>(*references[k]), rng);
        RandomCoefficients(static_cast<DctTile&>(*tiles[k]), rng);
    }
    // the places of the golden case: (5, 0, 3) against (5, 2, 0)
    int16_t* t = static_cast<DctTile&>(*tiles[0]).Coefficients();
    int16_t* q = static_cast<DctTile&>(*references[0]).Coefficients();
    std::copy_n(static_cast<DctTile&>(*references[1]).Coefficients(), 384,
                static_cast<DctTile&>(*tiles[1]).Coefficients());  // unit 1 unchanged
    t[1] = 5, t[2] = 0, t[3] = 3;
    q[1] = 5, q[2] = 2, q[3] = 0;
    int changed = 0;
    int unchanged = 0;
    const std::vector<uint8_t> jpeg = WriteStrip(Raw(tiles), 2, Raw(references), &changed, &unchanged);
    ASSERT_FALSE(jpeg.empty());

    std::vector<TilePtr> plain = Tiles(3);
    std::vector<DctTile*> rawPlain = Raw(plain);
    ReadStrip(jpeg, rawPlain, false);
    EXPECT_EQ(static_cast<DctTile&>(*plain[0]).Coefficients()[1], 0);
    EXPECT_EQ(static_cast<DctTile&>(*plain[0]).Coefficients()[2], -2);
    EXPECT_EQ(static_cast<DctTile&>(*plain[0]).Coefficients()[3], 3);

    std::vector<TilePtr> rebuilt;
    for (const TilePtr& reference : references) {
        rebuilt.emplace_back(reference->Clone());
    }
    std::vector<DctTile*> rawRebuilt = Raw(rebuilt);
    EXPECT_EQ(ReadStrip(jpeg, rawRebuilt, true), std::vector<bool>(3, true));
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(rebuilt[k]->Equals(*tiles[k], EmptyMask())) << "unit " << k;
    }
    int expectChanged = 0;
    int expectUnchanged = 0;
    for (size_t k = 0; k < 3; ++k) {
        for (int i = 0; i < 384; ++i) {
            const int16_t a = static_cast<DctTile&>(*tiles[k]).Coefficients()[i];
            const int16_t b = static_cast<DctTile&>(*references[k]).Coefficients()[i];
            expectChanged += a != b;
            expectUnchanged += a != 0 && a == b;
        }
    }
    EXPECT_EQ(changed, expectChanged);
    EXPECT_EQ(unchanged, expectUnchanged);
}

TEST(DctTileTest, GoldenDifferenceCountsPlaces)
{
    std::vector<TilePtr> tile = Tiles(1);
    std::vector<TilePtr> reference = Tiles(1);
    int16_t* t = static_cast<DctTile&>(*tile[0]).Coefficients();
    int16_t* q = static_cast<DctTile&>(*reference[0]).Coefficients();
    t[0] = 5, t[1] = 0, t[2] = 3;
    q[0] = 5, q[1] = 2, q[2] = 0;
    int changed = 10;
    int unchanged = 20;
    WriteStrip(Raw(tile), 2, Raw(reference), &changed, &unchanged);
    EXPECT_EQ(changed, 12);
    EXPECT_EQ(unchanged, 21);
}

TEST(DctTileTest, UnitsOfAnotherSamplingAreRefused)
{
    std::vector<TilePtr> tiles = Tiles(2);
    static_cast<DctTile&>(*tiles[0]).Coefficients()[0] = 100;
    const std::vector<uint8_t> jpeg = WriteStrip(Raw(tiles), 1);  // 4:2:2-like, 4 blocks a unit
    ASSERT_FALSE(jpeg.empty());
    std::vector<TilePtr> received = Tiles(2);
    static_cast<DctTile&>(*received[0]).Coefficients()[5] = 77;
    std::vector<DctTile*> raw = Raw(received);
    EXPECT_EQ(ReadStrip(jpeg, raw, false), std::vector<bool>(2, false));
    EXPECT_EQ(static_cast<DctTile&>(*received[0]).Coefficients()[5], 77);

    // Units of six blocks laid out otherwise than 4:2:0 are no tile either:
    // their blocks would land in the wrong places.
    struct Case {
        const char* what;
        Sampling sampling;
        bool read;
    };
    const Case cases[] = {
        {"4:2:0", {{{2, 2}, {1, 1}, {1, 1}}}, true},
        {"4:4:4", {{{1, 1}, {1, 1}, {1, 1}}}, false},
        {"luminance 2 x 1, chroma 1 x 2", {{{2, 1}, {1, 2}, {1, 2}}}, false},
        {"luminance 1 x 2, blue 2 x 1, red 1 x 2", {{{1, 2}, {2, 1}, {1, 2}}}, false},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> sampled = WriteSampledStrip(Raw(tiles), c.sampling);
        ASSERT_FALSE(sampled.empty()) << c.what;
        std::vector<TilePtr> into = Tiles(2);
        static_cast<DctTile&>(*into[1]).Coefficients()[5] = 77;
        std::vector<DctTile*> intoRaw = Raw(into);
        EXPECT_EQ(ReadStrip(sampled, intoRaw, false), std::vector<bool>(2, c.read)) << c.what;
        EXPECT_EQ(static_cast<DctTile&>(*into[1]).Coefficients()[5], c.read ? 0 : 77) << c.what;
    }
}

TEST(DctTileTest, UnitOutsideTheImageIsRefused)
{
    std::vector<TilePtr> tiles = Tiles(1);
    const std::vector<uint8_t> jpeg = WriteStrip(Raw(tiles));
    std::vector<TilePtr> received = Tiles(2);
    std::vector<DctTile*> raw = Raw(received);
    EXPECT_EQ(ReadStrip(jpeg, raw, false), (std::vector<bool>{true, false}));
}

TEST(DctTileTest, CheckInputAcceptsElevenBitValues)
{
    DctTile tile;
    struct Case {
        int16_t value;
        bool accepted;
    };
    const Case cases[] = {{2047, true}, {-2047, true}, {0, true}, {2048, false}, {-2048, false}, {32767, false}};
    for (const Case& c : cases) {
        int16_t block[64] = {};
        block[63] = c.value;
        EXPECT_EQ(tile.CheckInput(block), c.accepted) << c.value;
    }
}

}  // namespace

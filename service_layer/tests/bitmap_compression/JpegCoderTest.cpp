// The shared JPEG coder against libjpeg's own tools: the agreed tables are
// cjpeg's at quality 40, images leave them out and djpeg decodes them once
// the tables are put back; damaged, cut or foreign input ends one image
// with one log line and leaves the coder as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "JpegTestSupport.h"
#include "LogCapture.h"
#include "bitmap_compression/MicroTile.h"
#include "mem/MemoryAtom.h"
#include "mem/MemoryAtomList.h"

namespace jpeg_coder_test {

using namespace service_layer::bmp_processing;
using namespace service_layer::bmp_processing::test;

constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kDht = 0xC4;

std::vector<uint8_t> RandomRgb(std::mt19937& rng, size_t pixels)
{
    std::vector<uint8_t> rgb(pixels * 3);
    for (size_t i = 0; i < pixels; ++i) {
        // smooth enough to look like a picture, with some noise
        rgb[3 * i] = static_cast<uint8_t>((i * 3 + rng() % 20) & 0xFF);
        rgb[3 * i + 1] = static_cast<uint8_t>((i / 7 + rng() % 20) & 0xFF);
        rgb[3 * i + 2] = static_cast<uint8_t>((200 - i % 150 + rng() % 20) & 0xFF);
    }
    return rgb;
}

hx::mem::MemoryAtomList OneByteAtoms(const std::vector<uint8_t>& bytes)
{
    hx::mem::MemoryAtomList list;
    for (uint8_t b : bytes) {
        hx::mem::MemoryAtomList piece;
        piece.push_back(&b, 1);
        list.push_back(piece);
    }
    return list;
}

int AtomsWithBytes(const hx::mem::MemoryAtomList& list)
{
    int n = 0;
    for (const hx::mem::MemoryAtom* atom = list.begin().mAtom; atom; atom = atom->mNext.get()) {
        n += atom->mLength > 0;
    }
    return n;
}

// The strip in the work buffer as a smooth pattern, and its image.
hx::mem::MemoryAtomList EncodedPattern(Coder& coder, int tiles, uint8_t seed)
{
    hx::threading::BasicLock<> lock(coder);
    for (size_t r = 0; r < 16; ++r) {
        uint32_t* row = coder.GetWorkBuffer() + r * Coder::kRowPixels;
        for (size_t x = 0; x < static_cast<size_t>(tiles) * 16; ++x) {
            // Red, green and blue of pixel x; the top byte must not matter.
            uint32_t pixel = 0xA5;
            for (size_t channel = 0; channel < 3; ++channel) {
                pixel = pixel << 8 | static_cast<uint8_t>(seed + x + r * 2 + channel * 40);
            }
            row[x] = pixel;
        }
    }
    hx::mem::MemoryAtomList out;
    EXPECT_EQ(coder.EncodeStrip(out, tiles), hx::NoError);
    return out;
}

std::vector<uint8_t> DecodedStrip(Coder& coder, hx::mem::MemoryAtomList& in, int tiles)
{
    hx::threading::BasicLock<> lock(coder);
    if (coder.DecodeStrip(in, tiles) != hx::NoError) {
        return {};
    }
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

class JpegCoderTest : public ::testing::Test {
protected:
    // A strip of random coefficients, written and read right before the case.
    void ExpectCoderStillReads()
    {
        std::vector<TilePtr> tiles = RandomDctTiles(3, mRng);
        hx::mem::MemoryAtomList image = StripOf(mCoder, tiles);
        const auto read = ReadStripTiles(mCoder, image, 3);
        ASSERT_TRUE(read);
        EXPECT_TRUE(SameCoefficients(*read, tiles));
        hx::mem::MemoryAtomList pattern = EncodedPattern(mCoder, 4, 9);
        EXPECT_EQ(DecodedStrip(mCoder, pattern, 4), mPatternPixels);
    }

    void SetUp() override
    {
        hx::mem::MemoryAtomList pattern = EncodedPattern(mCoder, 4, 9);
        mPatternPixels = DecodedStrip(mCoder, pattern, 4);
        ASSERT_EQ(mPatternPixels.size(), 4u * 16 * 48);
    }

    Coder& mCoder = SharedCoder();
    std::mt19937 mRng{4711};
    std::vector<uint8_t> mPatternPixels;
};

TEST_F(JpegCoderTest, AgreedTablesAreThoseOfCjpegAtQuality40)
{
    const std::vector<uint8_t>& tables = mCoder.GetTables();
    ASSERT_GE(tables.size(), 4u);
    EXPECT_EQ(tables[0], 0xFF);
    EXPECT_EQ(tables[1], 0xD8);
    EXPECT_EQ(tables[tables.size() - 2], 0xFF);
    EXPECT_EQ(tables.back(), 0xD9);
    for (const JpegSegment& segment : HeaderSegments(tables)) {
        EXPECT_TRUE(segment.marker == kDqt || segment.marker == kDht) << "marker " << int{segment.marker};
    }

    const auto cjpeg = RunJpegTool("cjpeg -quality 40 -baseline", Ppm(32, 16, RandomRgb(mRng, 32 * 16)));
    ASSERT_TRUE(cjpeg) << "cjpeg is needed (scripts/setup.sh installs libjpeg-turbo-progs)";
    const std::vector<uint8_t> theirs = BytesOf(*cjpeg);
    EXPECT_EQ(SegmentsOf(tables, kDqt), SegmentsOf(theirs, kDqt));
    EXPECT_EQ(SegmentsOf(tables, kDht), SegmentsOf(theirs, kDht));
    EXPECT_EQ(SegmentsOf(tables, kDqt).size(), 2u);
    EXPECT_EQ(SegmentsOf(tables, kDht).size(), 4u);
}

TEST_F(JpegCoderTest, ImagesLeaveTheTablesOut)
{
    const std::vector<uint8_t> image = ListBytes(StripOf(mCoder, RandomDctTiles(2, mRng)));
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(SegmentsOf(image, kDqt).empty());
    EXPECT_TRUE(SegmentsOf(image, kDht).empty());
    EXPECT_EQ(SegmentsOf(image, 0xC0).size(), 1u) << "one baseline frame";
    EXPECT_EQ(SegmentsOf(image, 0xDA).size(), 1u) << "one scan";

    const std::vector<uint8_t> whole = ListBytes(StripOf(mCoder, RandomDctTiles(2, mRng), true));
    EXPECT_EQ(SegmentsOf(whole, kDqt), SegmentsOf(mCoder.GetTables(), kDqt));
    EXPECT_EQ(SegmentsOf(whole, kDht), SegmentsOf(mCoder.GetTables(), kDht));
}

TEST_F(JpegCoderTest, CoefficientsComeBackAndOnlyTheImageLeavesTheInput)
{
    for (size_t n : {1u, 7u, 512u}) {
        std::vector<TilePtr> tiles = RandomDctTiles(n, mRng);
        hx::mem::MemoryAtomList in = StripOf(mCoder, tiles);
        const std::vector<uint8_t> tail = {0xFF, 0xD8, 1, 2, 3};
        in.push_back(tail.data(), static_cast<uint32_t>(tail.size()));
        const auto read = ReadStripTiles(mCoder, in, n);
        ASSERT_TRUE(read) << n << " tiles";
        EXPECT_TRUE(SameCoefficients(*read, tiles)) << n << " tiles";
        EXPECT_EQ(ListBytes(in), tail) << n << " tiles";
    }
}

TEST_F(JpegCoderTest, ImageInOneByteAtomsReadsLikeContiguous)
{
    std::vector<TilePtr> tiles = RandomDctTiles(5, mRng);
    std::vector<uint8_t> bytes = ListBytes(StripOf(mCoder, tiles));
    bytes.insert(bytes.end(), {7, 8, 9});
    hx::mem::MemoryAtomList in = OneByteAtoms(bytes);
    ASSERT_EQ(AtomsWithBytes(in), static_cast<int>(bytes.size())) << "the fixture is one byte per atom";
    const auto read = ReadStripTiles(mCoder, in, 5);
    ASSERT_TRUE(read);
    EXPECT_TRUE(SameCoefficients(*read, tiles));
    EXPECT_EQ(ListBytes(in), std::vector<uint8_t>({7, 8, 9}));

    std::vector<uint8_t> strip = ListBytes(EncodedPattern(mCoder, 4, 9));
    hx::mem::MemoryAtomList pieces = OneByteAtoms(strip);
    EXPECT_EQ(DecodedStrip(mCoder, pieces, 4), mPatternPixels);
    EXPECT_EQ(pieces.size(), 0u);
}

TEST_F(JpegCoderTest, StripDecodesAsDjpegDecodesIt)
{
    hx::mem::MemoryAtomList image = EncodedPattern(mCoder, 4, 9);
    const std::vector<uint8_t> bytes = ListBytes(image);
    const auto djpeg = RunJpegTool("djpeg -ppm", WithAgreedTables(bytes, mCoder.GetTables()));
    ASSERT_TRUE(djpeg) << "djpeg is needed (scripts/setup.sh installs libjpeg-turbo-progs)";
    EXPECT_EQ(PpmPixels(*djpeg, 64, 16), mPatternPixels);

    // quality 40 keeps a smooth pattern close
    hx::threading::BasicLock<> lock(mCoder);
    EncodedPattern(mCoder, 4, 9);
    int worst = 0;
    for (size_t r = 0; r < 16; ++r) {
        for (size_t x = 0; x < 4 * 48; ++x) {
            const uint32_t pixel = mCoder.GetWorkBuffer()[r * Coder::kRowPixels + x / 3];
            const int original = static_cast<uint8_t>(pixel >> (16 - 8 * (x % 3)));
            worst = std::max(worst, std::abs(original - mPatternPixels[r * 4 * 48 + x]));
        }
    }
    EXPECT_LT(worst, 40);
}

TEST_F(JpegCoderTest, WholeImagesDecodeWithDjpeg)
{
    const std::vector<uint8_t> whole = ListBytes(StripOf(mCoder, RandomDctTiles(3, mRng), true));
    const auto djpeg = RunJpegTool("djpeg -ppm", whole);
    ASSERT_TRUE(djpeg);
    EXPECT_EQ(PpmPixels(*djpeg, 48, 16).size(), 48u * 16 * 3);
}

TEST_F(JpegCoderTest, CutImageIsOneErrorAndLeavesTheInput)
{
    const std::vector<uint8_t> image = ListBytes(StripOf(mCoder, RandomDctTiles(3, mRng)));
    for (size_t cut : {size_t{0}, size_t{1}, size_t{2}, size_t{20}, image.size() / 2, image.size() - 2,
                       image.size() - 1}) {
        const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<ptrdiff_t>(cut));
        hx::mem::MemoryAtomList in = List(part);
        hx::test::LogCapture log;
        EXPECT_FALSE(ReadStripTiles(mCoder, in, 3)) << "cut at " << cut;
        EXPECT_EQ(log.count(), 1) << "cut at " << cut << ": " << log.last();
        EXPECT_EQ(ListBytes(in), part) << "cut at " << cut;
        hx::mem::MemoryAtomList pixels = List(part);
        EXPECT_TRUE(DecodedStrip(mCoder, pixels, 3).empty()) << "cut at " << cut;
        EXPECT_EQ(log.count(), 2) << "cut at " << cut;
    }
    ExpectCoderStillReads();
}

// Each case damages a valid strip of three tiles at one place.
struct Damage {
    const char* name;
    void (*apply)(std::vector<uint8_t>& image);
};

size_t Find(const std::vector<uint8_t>& image, uint8_t marker)
{
    for (size_t i = 2; i + 1 < image.size(); ++i) {
        if (image[i] == 0xFF && image[i + 1] == marker) {
            return i;
        }
    }
    return 0;
}

const Damage kDamages[] = {
    {"not a JPEG", [](std::vector<uint8_t>& image) { image[0] = 0x12; }},
    {"marker inside the scan data",
     [](std::vector<uint8_t>& image) {
         const size_t at = (Find(image, 0xDA) + image.size()) / 2;
         image[at] = 0xFF;
         image[at + 1] = 0xD3;
     }},
    {"scan data of another image",
     [](std::vector<uint8_t>& image) {
         const size_t sos = Find(image, 0xDA);
         for (size_t i = sos + 16; i + 2 < image.size(); ++i) {
             image[i] = static_cast<uint8_t>(i * 37 % 251);
         }
     }},
    {"width of 65535 pixels",
     [](std::vector<uint8_t>& image) {
         const size_t sof = Find(image, 0xC0);
         image[sof + 7] = 0xFF;
         image[sof + 8] = 0xFF;
     }},
    {"chrominance sampled 2 x 2",
     [](std::vector<uint8_t>& image) {
         const size_t sof = Find(image, 0xC0);
         image[sof + 10 + 3 + 1] = 0x22;  // second component's sampling byte
     }},
    {"undefined Huffman table",
     [](std::vector<uint8_t>& image) {
         const size_t sos = Find(image, 0xDA);
         image[sos + 6] = 0x33;  // first component: DC and AC table 3
     }},
    {"undefined quantisation table",
     [](std::vector<uint8_t>& image) {
         const size_t sof = Find(image, 0xC0);
         image[sof + 10 + 2] = 3;  // first component: table 3
     }},
};

TEST_F(JpegCoderTest, DamagedImageIsOneErrorAndLeavesTheInput)
{
    const std::vector<uint8_t> image = ListBytes(StripOf(mCoder, RandomDctTiles(3, mRng)));
    for (const Damage& damage : kDamages) {
        std::vector<uint8_t> bad = image;
        damage.apply(bad);
        hx::mem::MemoryAtomList in = List(bad);
        hx::test::LogCapture log;
        EXPECT_FALSE(ReadStripTiles(mCoder, in, 3)) << damage.name;
        EXPECT_EQ(log.count(), 1) << damage.name << ": " << log.last();
        EXPECT_EQ(ListBytes(in), bad) << damage.name;
        ExpectCoderStillReads();
    }
}

TEST_F(JpegCoderTest, ImageOfAnotherSizeOrKindIsRefused)
{
    const std::vector<uint8_t> two = ListBytes(StripOf(mCoder, RandomDctTiles(2, mRng)));
    const auto progressive =
        RunJpegTool("cjpeg -quality 40 -progressive", Ppm(16, 16, RandomRgb(mRng, 16 * 16)));
    ASSERT_TRUE(progressive);
    const auto grey = RunJpegTool("cjpeg -grayscale", Ppm(16, 16, RandomRgb(mRng, 16 * 16)));
    ASSERT_TRUE(grey);
    const auto arithmetic = RunJpegTool("cjpeg -quality 40 -arithmetic", Ppm(16, 16, RandomRgb(mRng, 16 * 16)));
    ASSERT_TRUE(arithmetic);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int tiles;
    } cases[] = {
        {"two tiles read as one", two, 1},
        {"two tiles read as three", two, 3},
        {"progressive", BytesOf(*progressive), 1},
        {"one component", BytesOf(*grey), 1},
        {"arithmetic coding", BytesOf(*arithmetic), 1},
    };
    for (const auto& c : cases) {
        hx::mem::MemoryAtomList in = List(c.bytes);
        hx::test::LogCapture log;
        EXPECT_FALSE(ReadStripTiles(mCoder, in, static_cast<size_t>(c.tiles))) << c.name;
        EXPECT_EQ(log.count(), 1) << c.name;
        EXPECT_EQ(in.size(), c.bytes.size()) << c.name;
    }
    ExpectCoderStillReads();
}

TEST_F(JpegCoderTest, ImageWithTablesOfItsOwnIsRefusedAndLeavesTheAgreedOnes)
{
    // cjpeg's own tables at quality 90, Huffman tables fitted to the image
    const auto foreign = RunJpegTool("cjpeg -quality 90 -optimize", Ppm(16, 16, RandomRgb(mRng, 16 * 16)));
    ASSERT_TRUE(foreign);
    hx::mem::MemoryAtomList in = List(BytesOf(*foreign));
    hx::test::LogCapture log;
    EXPECT_FALSE(ReadStripTiles(mCoder, in, 1));
    EXPECT_EQ(log.count(), 1) << log.last();
    EXPECT_EQ(in.size(), foreign->size());
    hx::mem::MemoryAtomList pixels = List(BytesOf(*foreign));
    EXPECT_TRUE(DecodedStrip(mCoder, pixels, 1).empty());
    // the agreed tables themselves may come along
    hx::mem::MemoryAtomList agreed = StripOf(mCoder, RandomDctTiles(1, mRng), true);
    EXPECT_TRUE(ReadStripTiles(mCoder, agreed, 1));
    ExpectCoderStillReads();
}

TEST_F(JpegCoderTest, LibraryErrorWhileWritingLeavesTheOutput)
{
    hx::mem::MemoryAtomList out;
    const std::vector<uint8_t> before = {1, 2, 3};
    out.push_back(before.data(), 3);
    hx::test::LogCapture log;
    const hx::ErrorID result = mCoder.WriteCoefficients(out, 2, 1, false, [](jvirt_barray_ptr* arrays,
                                                                            jpeg_compress_struct* cinfo) {
        // a block row the image does not have
        (*cinfo->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(cinfo), arrays[0], 1000, 1, TRUE);
    });
    EXPECT_EQ(result, hx::dl_JPEG_Error);
    EXPECT_EQ(log.count(), 1) << log.last();
    EXPECT_EQ(ListBytes(out), before);

    EXPECT_EQ(mCoder.WriteCoefficients(out, 0, 1, false, [](jvirt_barray_ptr*, jpeg_compress_struct*) {}),
              hx::dl_JPEG_Error);
    EXPECT_EQ(mCoder.EncodeStrip(out, 513), hx::dl_JPEG_Error);
    EXPECT_EQ(ListBytes(out), before);
    ExpectCoderStillReads();
}

// Units handed straight to the entropy coder make the image that the
// library's arrays filled with the same units make; strips of sizes the
// coder has no room for leave the output alone.
TEST_F(JpegCoderTest, StripOfHandedUnitsIsTheImageOfTheSameCoefficients)
{
    for (const size_t n : {1u, 2u, 37u, 512u}) {
        const std::vector<TilePtr> tiles = RandomDctTiles(n, mRng);
        hx::mem::MemoryAtomList out;
        const auto give = [&](int k, JBLOCKROW* blocks) {
            const int16_t* unit = static_cast<const DctTile&>(*tiles[static_cast<size_t>(k)]).Coefficients();
            for (int b = 0; b < 6; ++b) {
                blocks[b] = reinterpret_cast<JBLOCKROW>(const_cast<int16_t*>(unit + 64 * b));
            }
        };
        ASSERT_EQ(mCoder.WriteStrip(out, static_cast<int>(n), give), hx::NoError) << n;
        EXPECT_EQ(ListBytes(out), ListBytes(StripOf(mCoder, tiles))) << n;
    }
    hx::mem::MemoryAtomList out;
    const std::vector<uint8_t> before = {1, 2, 3};
    out.push_back(before.data(), 3);
    hx::test::LogCapture log;
    for (const int n : {0, 513}) {
        EXPECT_EQ(mCoder.WriteStrip(out, n, [](int, JBLOCKROW*) {}), hx::dl_JPEG_Error) << n;
    }
    EXPECT_EQ(log.count(), 2) << log.last();
    EXPECT_EQ(ListBytes(out), before);
    ExpectCoderStillReads();
}

// Baseline tables code AC values of up to 10 bits and DC differences of up
// to 11. A unit beyond them (a peer's deltas can add up to one) ends the
// image instead of becoming bytes that read back as other coefficients or
// not at all; units at the limits come back as written.
TEST_F(JpegCoderTest, UnitsBeyondTheBaselineRangeEndTheImage)
{
    const struct {
        const char* name;
        int place;  // in the second unit
        int16_t value;
        bool codable;
    } cases[] = {
        {"largest AC", 1, 1023, true},
        {"smallest AC", 63, -1023, true},
        {"AC of 11 bits", 1, 1024, false},
        {"negative AC of 11 bits", 200, -1024, false},
        {"AC of 16 bits", 63, -32768, false},
        {"largest DC difference", 0, 500 + 2047, true},
        {"DC difference of 12 bits", 0, 500 + 2048, false},
        {"chroma DC difference of 12 bits", 320, 500 - 2048, false},
    };
    for (const auto& c : cases) {
        // the first unit's DC values are 500
        std::vector<TilePtr> tiles = RandomDctTiles(2, mRng);
        for (int b = 0; b < 6; ++b) {
            As<DctTile>(tiles[0]).Coefficients()[64 * b] = 500;
            As<DctTile>(tiles[1]).Coefficients()[64 * b] = 500;
        }
        As<DctTile>(tiles[1]).Coefficients()[c.place] = c.value;
        const auto give = [&](int k, JBLOCKROW* blocks) {
            int16_t* unit = As<DctTile>(tiles[static_cast<size_t>(k)]).Coefficients();
            for (int b = 0; b < 6; ++b) {
                blocks[b] = reinterpret_cast<JBLOCKROW>(unit + 64 * b);
            }
        };
        const std::vector<uint8_t> before = {1, 2, 3};
        hx::mem::MemoryAtomList strip = List(before);
        hx::test::LogCapture log;
        const hx::ErrorID result = mCoder.WriteStrip(strip, 2, give);
        hx::mem::MemoryAtomList image = List(before);
        const hx::ErrorID imageResult = mCoder.WriteCoefficients(
            image, 2, 1, false, [&](jvirt_barray_ptr* arrays, jpeg_compress_struct* cinfo) {
                for (int k = 0; k < 2; ++k) {
                    As<DctTile>(tiles[static_cast<size_t>(k)]).CopyOutCoeff(arrays, cinfo, k, 0);
                }
            });
        if (!c.codable) {
            EXPECT_EQ(result, hx::dl_JPEG_Error) << c.name;
            EXPECT_EQ(imageResult, hx::dl_JPEG_Error) << c.name;
            EXPECT_EQ(log.count(), 2) << c.name << ": " << log.last();
            EXPECT_EQ(ListBytes(strip), before) << c.name;
            EXPECT_EQ(ListBytes(image), before) << c.name;
            continue;
        }
        ASSERT_EQ(result, hx::NoError) << c.name;
        ASSERT_EQ(imageResult, hx::NoError) << c.name;
        EXPECT_EQ(ListBytes(strip), ListBytes(image)) << c.name;
        strip.pop_front(3);
        const auto read = ReadStripTiles(mCoder, strip, 2);
        ASSERT_TRUE(read) << c.name;
        EXPECT_TRUE(SameCoefficients(*read, tiles)) << c.name;
    }
    ExpectCoderStillReads();
}

TEST_F(JpegCoderTest, RefusedUnitsEndTheImage)
{
    hx::mem::MemoryAtomList in = StripOf(mCoder, RandomDctTiles(2, mRng));
    const uint32_t size = in.size();
    hx::test::LogCapture log;
    EXPECT_EQ(mCoder.ReadCoefficients(in, 2, [](jvirt_barray_ptr*, jpeg_decompress_struct*) { return false; }),
              hx::dl_JPEG_Error);
    EXPECT_EQ(log.count(), 1);
    EXPECT_EQ(in.size(), size);
    ExpectCoderStillReads();
}

}  // namespace jpeg_coder_test

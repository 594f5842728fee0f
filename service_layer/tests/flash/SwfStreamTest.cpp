// The tag streams in memory: staging, deflate, movie headers and their
// length patch, binary data in both forms, symbol classes and the setup
// code.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "ExternalTool.h"
#include "FlashTestSupport.h"
#include "LogCapture.h"
#include "flash/SwfActionEncoder.h"
#include "flash/SwfBinaryData.h"
#include "flash/SwfMovieClip.h"

namespace swf_stream_test {

using namespace flash;
using namespace flash::test;
using Bytes = flash::test::Bytes;

Bytes Pattern(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes bytes(n);
    for (uint8_t& b : bytes) {
        b = static_cast<uint8_t>(rng() % 7 + 'a');
    }
    return bytes;
}

void Append(SwfStreamInterface& stream, const Bytes& bytes)
{
    stream.AppendContent(reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
}

// bytes as the body of a tag.
void AppendTagOf(SwfStreamInterface& stream, int code, const Bytes& bytes)
{
    PutTagHeader(stream.TagScratch(), code, static_cast<uint32_t>(bytes.size()));
    stream.AppendTag();
    Append(stream, bytes);
}

// A movie of 1024 x 768 at 5 frames a second on the root.
void CreateMovie(SwfMovieClip& clip, SwfStreamInterface& root, int level, bool patch)
{
    ASSERT_EQ(clip.Create(root, 9, 5, level, true, true, false, true, true, hx::Point(1024, 768), 0x91A7B2, patch), 0);
}

TEST(SwfStreamTest, SmallTagsHaveTheirKnownBytes)
{
    MemoryRoot root;
    EncodeFileAttributes(root, true, true, false, true, true);
    EncodeFileAttributes(root, false, true, false, true, true);
    EncodeBackgroundColor(root, 0x91A7B2);
    PutTagHeader(root.TagScratch(), kTagShowFrame, 0);
    root.AppendTag();
    root.Flush(true);
    EXPECT_EQ(root.Written(), (Bytes{0x44, 0x11, 0x1B, 0, 0, 0, 0x44, 0x11, 0x0B, 0, 0, 0, 0x43, 0x02, 0x91, 0xA7,
                                     0xB2, 0x40, 0x00}));
}

TEST(SwfStreamTest, RecordHeadersAreShortUpToSixtyTwoBytes)
{
    const struct {
        int code;
        uint32_t length;
        bool longForm;
        Bytes expected;
    } cases[] = {
        {kTagSymbolClass, 62, false, {0x3E, 0x13}},
        {kTagSymbolClass, 63, false, {0x3F, 0x13, 63, 0, 0, 0}},
        {kTagDefineBitsJPEG2, 10, true, {0x7F, 0x05, 10, 0, 0, 0}},
        {kTagDefineBitsLossless2, 70000, false, {0x3F, 0x09, 0x70, 0x11, 0x01, 0x00}},
        {kTagDefineBinaryData, 1234, true, {0xFF, 0x15, 0xD2, 0x04, 0, 0}},
        {kTagEnd, 0, false, {0x00, 0x00}},
    };
    for (const auto& c : cases) {
        hx::mem::MemoryAtomList out;
        PutTagHeader(out, c.code, c.length, c.longForm);
        EXPECT_EQ(BytesOf(out), c.expected) << c.code << " " << c.length;
    }
}

TEST(SwfStreamTest, StagingHoldsSixteenThousandBytesAndDrainsOnTheNext)
{
    for (const int level : {-1, 6}) {
        SwfStreamInterface stream;
        stream.Create(level);
        Append(stream, Pattern(15000, 1));
        Append(stream, Pattern(1000, 2));
        EXPECT_EQ(stream.GetOutputOffset(), 0u) << level;
        Append(stream, Pattern(1, 3));
        EXPECT_GT(stream.GetOutputOffset(), 0u) << level;
        if (level < 0) {
            EXPECT_EQ(stream.GetOutputOffset(), 16001u);
        }
        EXPECT_EQ(stream.GetRunningTotal(), 16001u);
        EXPECT_EQ(stream.Close(), 0);
    }
}

TEST(SwfStreamTest, UncompressedMovieHeaderAndPatchedLength)
{
    MemoryRoot root;
    SwfMovieClip clip;
    CreateMovie(clip, root, -1, true);
    EXPECT_EQ(clip.GetFileLengthPosition(), 4u);
    EXPECT_EQ(clip.GetHeaderOffset(), 0u);
    ASSERT_EQ(clip.Close(), 0);
    const Bytes movie = root.Written();
    const Bytes expected = {'F', 'W', 'S', 9, 0, 0, 0, 0, 0x80, 0x00, 0x02, 0x80, 0x00, 0x00, 0x01, 0xE0, 0x00,
                            0x00, 0x05, 0x01, 0x00, 0x44, 0x11, 0x1B, 0, 0, 0, 0x43, 0x02, 0x91, 0xA7, 0xB2, 0x00,
                            0x00};
    ASSERT_EQ(movie.size(), expected.size());
    EXPECT_EQ(U32At(movie, 4), movie.size());
    Bytes rest = movie;
    rest[4] = rest[5] = rest[6] = rest[7] = 0;
    EXPECT_EQ(rest, expected);
}

TEST(SwfStreamTest, UnpatchedMovieKeepsThePlaceholder)
{
    MemoryRoot root;
    SwfMovieClip clip;
    CreateMovie(clip, root, -1, false);
    ASSERT_EQ(clip.Close(), 0);
    EXPECT_EQ(U32At(root.Written(), 4), SwfMovieClip::kFileLengthPlaceholder);
    EXPECT_EQ(clip.GetFileLengthPosition(), SwfMovieClip::kUnset);
}

// Compressed movies end formally whatever was staged: the body inflates
// with its trailer checked, and the length counts the inflated movie.
TEST(SwfStreamTest, CompressedMovieEndsWithItsTrailerAndCountsItsInflatedSize)
{
    for (const size_t payload : {size_t{0}, size_t{100}, size_t{40000}}) {
        MemoryRoot root;
        SwfMovieClip clip;
        CreateMovie(clip, root, 6, true);
        Append(clip, Pattern(payload, 9));
        clip.Flush(payload > 100);
        ASSERT_EQ(clip.Close(), 0);
        const Bytes movie = root.Written();
        ASSERT_EQ(movie[0], 'C');
        const std::optional<Bytes> plain = Uncompressed(movie);
        ASSERT_TRUE(plain) << payload;
        EXPECT_EQ(U32At(movie, 4), plain->size());
        EXPECT_EQ(plain->size(), 34 + payload);
    }
}

TEST(SwfStreamTest, ClipIsReusedWithFreshCounters)
{
    MemoryRoot root;
    SwfMovieClip clip;
    CreateMovie(clip, root, -1, false);
    clip.NextCharacterId();
    clip.TakeDepth();
    ASSERT_EQ(clip.Close(), 0);
    CreateMovie(clip, root, -1, false);
    EXPECT_EQ(clip.GetCharacterId(), 0);
    EXPECT_EQ(clip.GetDepth(), 0);
    EXPECT_EQ(clip.GetRunningTotal(), 32u);
}

TEST(SwfStreamTest, InsertOutsideTheOutputIsRefused)
{
    SwfStreamInterface stream;
    stream.Create(-1);
    Append(stream, Pattern(20000, 4));
    hx::mem::MemoryAtomList patch = ListOf(Bytes(8, 1));
    hx::test::LogCapture log;
    EXPECT_EQ(stream.InsertContent(19993, patch), hx::hx_WrongParameter);
    EXPECT_EQ(log.count(), 1);
    hx::mem::MemoryAtomList inside = ListOf(Bytes(8, 1));
    EXPECT_EQ(stream.InsertContent(19992, inside), 0);
}

// The binary data tag of a movie that was written whole.
struct Binary {
    uint16_t id;
    uint32_t length;
    bool longForm;
    Bytes data;
};

std::vector<Binary> Binaries(const Bytes& movie)
{
    std::vector<Binary> out;
    for (const Tag& tag : Tags(movie)) {
        if (tag.code == kTagDefineBinaryData) {
            out.push_back(Binary{U16At(movie, tag.bodyAt), tag.length, tag.longForm,
                                 Bytes(movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + 6),
                                       movie.begin() + static_cast<ptrdiff_t>(tag.bodyAt + tag.length))});
        }
    }
    return out;
}

TEST(SwfStreamTest, BufferedBinaryHeaderIsShortUpToFiftySixBytes)
{
    for (const size_t n : {size_t{56}, size_t{57}, size_t{20000}}) {
        MemoryRoot root;
        SwfMovieClip clip;
        CreateMovie(clip, root, -1, true);
        SwfBinaryData binary;
        binary.Create(clip, -1, false);
        const Bytes data = Pattern(n, 5);
        Append(binary, data);
        hx::mem::MemoryAtomList content;
        binary.GetContent(content);
        EXPECT_EQ(BytesOf(content), data);
        ASSERT_EQ(binary.Close(), 0);
        ASSERT_EQ(clip.Close(), 0);
        const std::vector<Binary> found = Binaries(root.Written());
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].id, 1);
        EXPECT_EQ(found[0].length, n + 6);
        EXPECT_EQ(found[0].longForm, n > 56) << n;
        EXPECT_EQ(found[0].data, data);
    }
}

TEST(SwfStreamTest, StreamedBinaryPatchesItsLengthUnderAPlainMovie)
{
    MemoryRoot root;
    SwfMovieClip clip;
    CreateMovie(clip, root, -1, true);
    const uint32_t before = 32;  // the frame header and the two tags
    SwfBinaryData binary;
    binary.Create(clip, -1, true);
    EXPECT_EQ(binary.GetHeaderPosition(), before);
    const Bytes data = Pattern(1000, 6);
    Append(binary, data);
    ASSERT_EQ(binary.Close(), 0);
    ASSERT_EQ(clip.Close(), 0);
    const Bytes movie = root.Written();
    const Bytes header = {0xFF, 0x15, 0xEE, 0x03, 0, 0, 1, 0, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), movie.begin() + before));
    const std::vector<Binary> found = Binaries(movie);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].length, 1006u);
    EXPECT_EQ(found[0].data, data);
    EXPECT_EQ(std::search(movie.begin(), movie.end(), header.begin() + 2, header.begin() + 4) - movie.begin(),
              static_cast<ptrdiff_t>(before + 2));
}

TEST(SwfStreamTest, StreamedBinaryUnderACompressingMovieIsPatchedInItsStoredBlock)
{
    for (const size_t n : {size_t{0}, size_t{1000}, size_t{300000}}) {
        MemoryRoot root;
        SwfMovieClip clip;
        CreateMovie(clip, root, 6, true);
        AppendTagOf(clip, kTagMetadata, Pattern(5000, 7));
        clip.Flush(true);
        const uint32_t before = clip.GetOutputOffset();
        SwfBinaryData binary;
        binary.Create(clip, -1, true);
        ASSERT_EQ(binary.GetError(), 0);
        // found where the stored block's 5-byte framing puts it
        EXPECT_EQ(binary.GetHeaderPosition(), before + 5);
        const Bytes data = Pattern(n, 8);
        Append(binary, data);
        binary.Flush(false);
        ASSERT_EQ(binary.Close(), 0);
        ASSERT_EQ(clip.Close(), 0);
        const Bytes movie = root.Written();
        const uint32_t at = binary.GetHeaderPosition();
        ASSERT_LT(at + 12, movie.size());
        EXPECT_EQ(U32At(movie, at + 2), n + 6);
        // the stored block's framing lies right before the header
        EXPECT_EQ(U16At(movie, at - 4), 12);
        EXPECT_EQ(U16At(movie, at - 2), 0xFFFF - 12);
        const std::optional<Bytes> plain = Uncompressed(movie);
        ASSERT_TRUE(plain) << "the trailer must match the patched body";
        EXPECT_EQ(U32At(movie, 4), plain->size());
        const std::vector<Binary> found = Binaries(*plain);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].length, n + 6);
        EXPECT_EQ(found[0].data, data);
    }
}

// A parent that never switches to stored blocks: the header is deflated
// beyond recognition and cannot be patched.
class StubbornClip : public SwfMovieClip {
public:
    void DisableCompression() override {}
};

TEST(SwfStreamTest, StreamedHeaderOutsideAStoredBlockFailsTheClose)
{
    MemoryRoot root;
    StubbornClip clip;
    CreateMovie(clip, root, 6, true);
    SwfBinaryData binary;
    hx::test::LogCapture log;
    binary.Create(clip, -1, true);
    EXPECT_EQ(log.count(), 1);
    Append(binary, Pattern(100, 9));
    EXPECT_EQ(binary.Close(), hx::dl_CompressionError);
    EXPECT_EQ(binary.GetError(), hx::dl_CompressionError);
    EXPECT_EQ(clip.Close(), 0);
    EXPECT_TRUE(Uncompressed(root.Written()));
}

// The symbol classes of a complete recording, in order.
SwfActionEncoder CompleteRecordingLinks()
{
    SwfActionEncoder encoder;
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes1", 1);
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes2", 3);
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes3", 4);
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes4", 5);
    encoder.LinkByteArray("flash_player_bootcamp_RawBytes0", 2);
    return encoder;
}

TEST(SwfStreamTest, SymbolClassOfSixLinksIsLongAndASecondIsEmpty)
{
    MemoryRoot root;
    SwfActionEncoder encoder = CompleteRecordingLinks();
    EXPECT_EQ(encoder.GetLinks().size(), 6u);
    encoder.EncodeSymbolLinks(root);
    encoder.EncodeSymbolLinks(root);
    root.Flush(true);
    const Bytes bytes = root.Written();
    ASSERT_GE(bytes.size(), 6u);
    EXPECT_EQ(U16At(bytes, 0), 0x133F);
    const uint32_t length = U32At(bytes, 2);
    EXPECT_EQ(length, 2 + 6 * 2 + 22 + 5 * 32);
    EXPECT_EQ(U16At(bytes, 6), 6);
    EXPECT_EQ(U16At(bytes, 8), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[10])), "flash_player_bootcamp");
    const size_t second = 6 + length;
    EXPECT_EQ(Bytes(bytes.begin() + static_cast<ptrdiff_t>(second), bytes.end()), (Bytes{0x02, 0x13, 0x00, 0x00}));
}

TEST(SwfStreamTest, SetupCodeIsTheAssembledListingInOneDoAbcTag)
{
    hx::test::TempFile out(Bytes{});
    ASSERT_TRUE(hx::test::RunCommand(std::string(HX_PYTHON) + " " + HX_ABC_ASM + " " + HX_SETUP_LISTING +
                                     " --doabc flash_player_bootcamp --bin " + out.path()));
    std::ifstream in(out.path(), std::ios::binary);
    const Bytes assembled((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(Bytes(mEncodeSetupCommand.begin(), mEncodeSetupCommand.end()), assembled);
    ASSERT_GE(assembled.size(), 10u);
    EXPECT_EQ(U16At(assembled, 0), 0x14BF);
    EXPECT_EQ(U32At(assembled, 2), assembled.size() - 6);
    EXPECT_EQ(U32At(assembled, 6), 1u);

    MemoryRoot root;
    SwfActionEncoder encoder;
    encoder.EncodeSetupCommand(root);
    root.Flush(true);
    EXPECT_EQ(root.Written(), assembled);
}

// The assembler's output for a listing as a file's bytes.
Bytes Assembled(const std::string& listing, const std::string& options)
{
    hx::test::TempFile out(Bytes{});
    EXPECT_TRUE(hx::test::RunCommand(std::string(HX_PYTHON) + " " + HX_ABC_ASM + " " + listing + " " + options +
                                     " --bin " + out.path()));
    std::ifstream in(out.path(), std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(SwfStreamTest, AssemblerGivesTheBytesItGaveForTheListingBeforeTheReplay)
{
    const std::string dir = std::string(HX_TEST_DATA_DIR) + "/abc_asm/";
    std::ifstream in(dir + "ReportLengths.bin", std::ios::binary);
    const Bytes before((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(before.size(), 980u);
    EXPECT_EQ(Assembled(dir + "ReportLengths.abcasm", "--doabc flash_player_bootcamp"), before);
}

TEST(SwfStreamTest, AssemblerPlacesTargetsBranchesRegistersMacrosAndPoolConstants)
{
    const Bytes block = Assembled(std::string(HX_TEST_DATA_DIR) + "/abc_asm/Branches.abcasm", "");
    // version 16.46; the int pool holds -2 as its 32 bits
    const Bytes head = {0x10, 0x00, 0x2E, 0x00, 0x02, 0xFE, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0x00};
    ASSERT_GE(block.size(), head.size());
    EXPECT_EQ(Bytes(block.begin(), block.begin() + static_cast<ptrdiff_t>(head.size())), head);
    // top: label; twice pop; getlocal 1; iftrue back 9 bytes; jump over
    // pushint; out: label; returnvoid
    const Bytes code = {0x11, 0x09, 0x29, 0x29, 0x62, 0x01, 0x11, 0xF7, 0xFF, 0xFF,
                        0x10, 0x02, 0x00, 0x00, 0x2D, 0x01, 0x09, 0x47, 0x00, 0x00};
    ASSERT_GE(block.size(), code.size());
    EXPECT_EQ(Bytes(block.end() - static_cast<ptrdiff_t>(code.size()), block.end()), code);
}

}  // namespace swf_stream_test

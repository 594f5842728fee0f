#include "io/File.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mem/TestFiles.h"
#include "io/EmbeddedAssets.h"
#include "io/Path.h"
#include "mem/MemoryAtomList.h"

namespace {

using hx::io::File;
using hx::test::LogCapture;
using hx::test::DirText;
using hx::test::Exists;
using hx::test::LinesWith;
using hx::test::Contents;
using hx::test::ReadFile;
using hx::test::WriteFile;

const hx::io::EmbeddedAsset& Asset(const std::string& name)
{
    for (int i = 0; i < hx::io::gEmbeddedAssetCount; ++i) {
        if (name == hx::io::gEmbeddedAssets[i].name) {
            return hx::io::gEmbeddedAssets[i];
        }
    }
    ADD_FAILURE() << "no asset " << name;
    return hx::io::gEmbeddedAssets[0];
}

std::vector<unsigned char> ReadAll(File& file)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(std::max(file.Length(), 0)));
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    return bytes;
}

uint32_t Le32(const std::vector<unsigned char>& b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

TEST(EmbeddedAssetTest, TableListsTheFourAssetsInOrder)
{
    int count = 0;
    char** names = nullptr;
    EXPECT_EQ(list_embedded(&count, &names), 0);
    ASSERT_EQ(count, 4);
    const char* expected[] = {"assets/StandardFileIcon32x32.bmp", "assets/StandardFileIcon16x16.bmp",
                              "assets/StandardMouseCursor.bmp", "assets/Pause.jpg"};
    for (int i = 0; i < count; ++i) {
        EXPECT_STREQ(names[i], expected[i]);
        void* start = nullptr;
        unsigned long size = 0;
        EXPECT_EQ(get_embedded(i, &start, &size), 0);
        EXPECT_EQ(start, hx::io::gEmbeddedAssets[i].data);
        EXPECT_EQ(size, hx::io::gEmbeddedAssets[i].size);
        EXPECT_EQ(hx::io::LocalFile::Exists(expected[i]), size);
    }
    void* start = nullptr;
    unsigned long size = 0;
    EXPECT_EQ(get_embedded(4, &start, &size), 2);
    EXPECT_EQ(get_embedded(-1, &start, &size), 2);
    EXPECT_EQ(hx::io::LocalFile::Exists("assets/none.bmp"), 0u);
}

TEST(EmbeddedAssetTest, AssetNamesCompareWithoutCase)
{
    const auto& pause = Asset("assets/Pause.jpg");
    File file("assets/pause.JPG", "rb");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Length(), static_cast<int32_t>(pause.size));
    EXPECT_EQ(file.GetName(), "ASSETS/PAUSE.JPG");
    unsigned char head[2] = {};
    EXPECT_EQ(file.Read(head, 2), 2u);
    EXPECT_EQ(head[0], 0xFF);
    EXPECT_EQ(head[1], 0xD8);
    EXPECT_FALSE(file.Error());
    EXPECT_TRUE(file.Flush());
    EXPECT_EQ(file.Write("x", 1), 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.IsOpen());
}

TEST(EmbeddedAssetTest, AssetReadsInBlocks)
{
    for (int i = 0; i < hx::io::gEmbeddedAssetCount; ++i) {
        const auto& asset = hx::io::gEmbeddedAssets[i];
        File file(asset.name, "rb");
        ASSERT_TRUE(file.IsOpen()) << asset.name;
        std::vector<unsigned char> block(1000);
        std::vector<unsigned char> all;
        unsigned long fullBlocks = 0;
        unsigned long got;
        while ((got = file.Read(block.data(), block.size())) == block.size()) {
            ++fullBlocks;
            EXPECT_FALSE(file.Eof() && all.size() + got < asset.size);
            all.insert(all.end(), block.begin(), block.end());
        }
        EXPECT_EQ(fullBlocks, asset.size / 1000) << asset.name;
        EXPECT_EQ(got, asset.size % 1000) << asset.name;
        EXPECT_TRUE(file.Eof());
        all.insert(all.end(), block.begin(), block.begin() + static_cast<long>(got));
        EXPECT_EQ(file.Read(block.data(), block.size()), 0u);
        ASSERT_EQ(all.size(), asset.size);
        EXPECT_EQ(std::memcmp(all.data(), asset.data, asset.size), 0);
        EXPECT_EQ(file.Read(block.data(), 0), 0u);
    }
}

TEST(EmbeddedAssetTest, SeekStaysWithinLimits)
{
    const auto& asset = Asset("assets/StandardFileIcon16x16.bmp");
    File file(asset.name, "rb");
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Seek(100, hx::io::SEEK_MODE_BEGIN), hx::NoError);
    EXPECT_EQ(file.Seek(-1, hx::io::SEEK_MODE_BEGIN), hx::hx_InvalidOffset);
    EXPECT_EQ(file.Seek(-101, hx::io::SEEK_MODE_CURRENT), hx::hx_InvalidOffset);
    EXPECT_EQ(file.Seek(-1L << 40, hx::io::SEEK_MODE_END), hx::hx_InvalidOffset);
    EXPECT_EQ(file.Seek(1L << 40, hx::io::SEEK_MODE_CURRENT), hx::hx_InvalidOffset);
    EXPECT_EQ(file.Tell(), 100);
    EXPECT_EQ(file.Seek(-5, hx::io::SEEK_MODE_END), hx::NoError);
    unsigned char tail[10];
    EXPECT_EQ(file.Read(tail, 10), 5u);
    EXPECT_EQ(std::memcmp(tail, asset.data + asset.size - 5, 5), 0);
    EXPECT_EQ(file.Seek(10, hx::io::SEEK_MODE_END), hx::NoError);
    EXPECT_EQ(file.Tell(), static_cast<int32_t>(asset.size + 10));
    EXPECT_EQ(file.Read(tail, 10), 0u);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Seek(3, static_cast<hx::io::SEEK_MODE>(7)), hx::NoError);
    EXPECT_EQ(file.Tell(), static_cast<int32_t>(asset.size + 10));
}

// Each asset, read back through the file layer, is the picture its table
// entry says, as ImageMagick sees it.
TEST(EmbeddedAssetTest, ImageMagickIdentifiesEveryAsset)
{
    struct Case {
        const char* name;
        const char* identified;
    };
    const std::vector<Case> cases = {
        {"assets/StandardFileIcon32x32.bmp", "BMP3 32x32 srgb None"},
        {"assets/StandardFileIcon16x16.bmp", "BMP3 16x16 srgb None"},
        {"assets/StandardMouseCursor.bmp", "BMP3 32x32 srgba None"},
        {"assets/Pause.jpg", "JPEG 800x640 srgb None 72x72 PixelsPerInch"},
    };
    hx::test::TempDir dir;
    for (const auto& c : cases) {
        File file(c.name, "rb");
        std::vector<unsigned char> bytes = ReadAll(file);
        ASSERT_EQ(bytes.size(), Asset(c.name).size) << c.name;
        std::string copy = dir.File("asset");
        WriteFile(copy, std::string(bytes.begin(), bytes.end()));
        bool jpeg = std::string(c.name).ends_with(".jpg");
        std::string format = jpeg ? "%m %wx%h %[channels] %[interlace] %xx%y %U" : "%m %wx%h %[channels] %[compression]";
        EXPECT_EQ(hx::test::ToolOutput("identify -format " + hx::test::ShellQuote(format) + " " + copy + " 2>&1"),
                  c.identified)
            << c.name;
    }
}

TEST(EmbeddedAssetTest, BitmapHeadersAreTheClassicForm)
{
    struct Case {
        const char* name;
        uint32_t side;
        uint32_t bits;
    };
    for (const Case& c : {Case{"assets/StandardFileIcon32x32.bmp", 32, 24},
                          Case{"assets/StandardFileIcon16x16.bmp", 16, 24},
                          Case{"assets/StandardMouseCursor.bmp", 32, 32}}) {
        File file(c.name, "rb");
        std::vector<unsigned char> b = ReadAll(file);
        ASSERT_EQ(b.size(), 54 + c.side * c.side * c.bits / 8) << c.name;
        EXPECT_EQ(Le32(b, 14), 40u);  // information header
        EXPECT_EQ(Le32(b, 18), c.side);
        EXPECT_EQ(Le32(b, 22), c.side);  // positive: rows bottom-up
        EXPECT_EQ(b[28] | b[29] << 8, static_cast<int>(c.bits));
        EXPECT_EQ(Le32(b, 30), 0u);  // uncompressed
        EXPECT_EQ(Le32(b, 38), 2835u);
        EXPECT_EQ(Le32(b, 42), 2835u);
    }
    File cursor("assets/StandardMouseCursor.bmp", "rb");
    std::vector<unsigned char> b = ReadAll(cursor);
    bool black = false;
    bool white = false;
    for (size_t at = 54; at + 3 < b.size(); at += 4) {
        ASSERT_TRUE(b[at + 3] == 0 || b[at + 3] == 255);
        if (b[at + 3] == 255) {
            uint32_t bgr = b[at] | b[at + 1] << 8 | b[at + 2] << 16;
            ASSERT_TRUE(bgr == 0 || bgr == 0xFFFFFF);
            (bgr == 0 ? black : white) = true;
        }
    }
    EXPECT_TRUE(black && white);
    // The tip is the top-left pixel: the first pixel of the last stored row.
    EXPECT_EQ(b[54 + 31 * 128 + 3], 255);

    File pause("assets/Pause.jpg", "rb");
    std::vector<unsigned char> j = ReadAll(pause);
    const unsigned char jfif[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 1, 0, 72, 0, 72};
    ASSERT_GE(j.size(), sizeof jfif);
    EXPECT_EQ(std::memcmp(j.data(), jfif, sizeof jfif), 0);
}

TEST(EmbeddedAssetTest, ThreadsFindTheAssetsAtOnce)
{
    std::vector<std::thread> threads;
    std::vector<int> matches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &matches] {
            for (int i = 0; i < hx::io::gEmbeddedAssetCount; ++i) {
                const auto& asset = hx::io::gEmbeddedAssets[i];
                File file(asset.name, "rb");
                std::vector<unsigned char> bytes = ReadAll(file);
                matches[t] += bytes.size() == asset.size && std::memcmp(bytes.data(), asset.data, asset.size) == 0;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(matches, std::vector<int>(4, hx::io::gEmbeddedAssetCount));
}

class FileTest : public ::testing::Test {
protected:
    hx::test::TempDir mDir;
};

TEST_F(FileTest, StreamReadsWritesAndSeeks)
{
    std::string name = mDir.File("data.bin");
    File out(name, "wb");
    ASSERT_TRUE(out.IsOpen());
    EXPECT_EQ(out.GetName(), name);
    EXPECT_EQ(out.Write("0123456789", 10), 10u);
    EXPECT_EQ(out.Write("", 0), 0u);
    EXPECT_TRUE(out.Flush());
    EXPECT_EQ(out.Length(), 10);
    EXPECT_EQ(out.Tell(), 10);
    EXPECT_TRUE(out.Close());
    EXPECT_EQ(out.Tell(), -1);

    File in(name, "rb");
    ASSERT_TRUE(in.IsOpen());
    EXPECT_EQ(in.Seek(4, hx::io::SEEK_MODE_BEGIN), hx::NoError);
    EXPECT_EQ(in.Length(), 10);
    EXPECT_EQ(in.Tell(), 4);
    char buffer[16] = {};
    EXPECT_EQ(in.Read(buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::string(buffer, 6), "456789");
    EXPECT_TRUE(in.Eof());
    EXPECT_FALSE(in.Error());
    EXPECT_EQ(in.Seek(-1, hx::io::SEEK_MODE_BEGIN), static_cast<hx::ErrorID>(EINVAL));
    EXPECT_EQ(in.Seek(-3, hx::io::SEEK_MODE_END), hx::NoError);
    EXPECT_EQ(in.Read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "789");

    File closed;
    EXPECT_EQ(closed.Seek(0, hx::io::SEEK_MODE_BEGIN), hx::hx_FileNotOpen);
    EXPECT_EQ(closed.Read(buffer, 1), 0u);
    EXPECT_TRUE(closed.Flush());
    EXPECT_TRUE(closed.Close());
    EXPECT_FALSE(closed.Open(name, ""));
    EXPECT_FALSE(closed.Open(name, "rbbbbbbbbbbbbbb"));
    EXPECT_FALSE(closed.Open(mDir.File("missing"), "rb"));
}

TEST_F(FileTest, OpeningAnOpenFileClosesItFirst)
{
    File file(mDir.File("first"), "wb");
    file.Write("abc", 3);
    ASSERT_TRUE(file.Open(mDir.File("second"), "wb"));
    EXPECT_EQ(ReadFile(mDir.File("first")), "abc");
    EXPECT_EQ(file.GetName(), mDir.File("second"));
}

TEST_F(FileTest, FailedReadsAndWritesAreLogged)
{
    LogCapture log;
    File sink("/dev/full", "wb");
    ASSERT_TRUE(sink.IsOpen());
    std::string block(1 << 16, 'x');
    EXPECT_LT(sink.Write(block.data(), block.size()), block.size());
    EXPECT_EQ(LinesWith("Write error on file '/dev/full'"), 1);

    File writeOnly(mDir.File("w"), "wb");
    char byte;
    EXPECT_EQ(writeOnly.Read(&byte, 1), 0u);
    EXPECT_TRUE(writeOnly.Error());
    EXPECT_EQ(LinesWith("Read error on file '" + (mDir.File("w")) + "'"), 1);
}

TEST_F(FileTest, DiskFirstModeFallsBackToTheAsset)
{
    std::string cwd = hx::io::Path::GetCurrentDirectory().GetPath();
    ASSERT_EQ(chdir(DirText(mDir).c_str()), 0);
    File fallback("assets/Pause.jpg", "hb");
    EXPECT_EQ(fallback.GetName(), "ASSETS/PAUSE.JPG");
    EXPECT_EQ(fallback.Length(), static_cast<int32_t>(Asset("assets/Pause.jpg").size));

    mkdir("assets", 0755);
    WriteFile("assets/Pause.jpg", "disk copy");
    File disk("assets/Pause.jpg", "hb");
    EXPECT_EQ(disk.GetName(), "assets/Pause.jpg");
    EXPECT_EQ(disk.Length(), 9);
    File embedded("assets/Pause.jpg", "rb");
    EXPECT_EQ(embedded.GetName(), "ASSETS/PAUSE.JPG");

    // There are no real-file copies of assets on this platform.
    File cached;
    EXPECT_FALSE(cached.Open("assets/Pause.jpg", "r*b"));
    EXPECT_EQ(cached.GetName(), "");
    ASSERT_EQ(chdir(cwd.c_str()), 0);
}

TEST_F(FileTest, ExclusiveOpenHoldsTheLockFileUntilClosed)
{
    std::string name = mDir.File("log.txt");
    File first(name, "we");
    ASSERT_TRUE(first.IsOpen());
    EXPECT_TRUE(Exists(name + ".lock"));
    File second;
    EXPECT_FALSE(second.Open(name, "a+e"));
    EXPECT_EQ(errno, EBUSY);
    EXPECT_TRUE(first.Close());
    EXPECT_FALSE(Exists(name + ".lock"));
    EXPECT_TRUE(second.Open(name, "a+e"));
    second.Detach();
    EXPECT_FALSE(Exists(name + ".lock"));
}

TEST_F(FileTest, StaleLockFileDoesNotBlock)
{
    std::string name = mDir.File("log.txt");
    WriteFile(name + ".lock", "");
    File file(name, "we");
    EXPECT_TRUE(file.IsOpen());
    file.Close();
    EXPECT_FALSE(Exists(name + ".lock"));
}

TEST_F(FileTest, FailedExclusiveOpenLeavesNoLockFile)
{
    std::string dir = mDir.File("sub");
    mkdir(dir.c_str(), 0755);
    File file;
    EXPECT_FALSE(file.Open(dir, "we"));
    EXPECT_FALSE(Exists(dir + ".lock"));
    EXPECT_FALSE(file.Open(mDir.File("no/such/file"), "we"));
}

TEST_F(FileTest, LockHeldByAnotherProcessBlocksUntilItEnds)
{
    std::string name = mDir.File("shared.log");
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        File held(name, "we");
        char state = held.IsOpen() ? '1' : '0';
        (void)!write(ready[1], &state, 1);
        (void)!read(release[0], &state, 1);
        // Ends without closing: the lock file stays behind, the lock does not.
        _exit(0);
    }
    char state = 0;
    ASSERT_EQ(read(ready[0], &state, 1), 1);
    ASSERT_EQ(state, '1');
    File file;
    EXPECT_FALSE(file.Open(name, "we"));
    EXPECT_EQ(errno, EBUSY);
    ASSERT_EQ(write(release[1], "x", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(Exists(name + ".lock"));
    EXPECT_TRUE(file.Open(name, "we"));
    file.Close();
    EXPECT_FALSE(Exists(name + ".lock"));
    for (int fd : {ready[0], ready[1], release[0], release[1]}) {
        close(fd);
    }
}

// The descriptor of this process whose link names path; -1 when none.
int DescriptorOf(const std::string& path)
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == path) {
            return std::stoi(entry.path().filename().string());
        }
    }
    return -1;
}

TEST_F(FileTest, OpenFilesAreClosedOnExec)
{
    const std::string name = mDir.File("data");
    WriteFile(name, "x");
    for (const char* mode : {"rb", "r+b", "wb", "a+", "we", "a+e"}) {
        File file(name, mode);
        ASSERT_TRUE(file.IsOpen()) << mode;
        for (const std::string& held : {name, name + ".lock"}) {
            const int fd = DescriptorOf(held);
            if (fd >= 0) {
                EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << mode << " " << held;
            }
        }
        EXPECT_GE(DescriptorOf(name), 0) << mode;
    }
}

TEST_F(FileTest, WritingNeverFollowsALinkAtTheName)
{
    const std::string target = mDir.File("target");
    const std::string link = mDir.File("link");
    WriteFile(target, "kept");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    for (const char* mode : {"wb", "a+", "r+b", "we", "wxb"}) {
        File file;
        EXPECT_FALSE(file.Open(link, mode)) << mode;
    }
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_FALSE(Exists(link + ".lock"));
    // Reading follows it.
    File reader(link, "rb");
    EXPECT_TRUE(reader.IsOpen());
    // A name with a NUL would reach the system cut short, naming another file.
    LogCapture log;
    File cut;
    EXPECT_FALSE(cut.Open(target + std::string("\0.x", 3), "rb"));
    EXPECT_EQ(LinesWith("NUL"), 1);
}

TEST_F(FileTest, LazyOpenGivesUpAtOnceOnAMissingFile)
{
    LogCapture log;
    File file;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(file.LazyOpen((mDir.File("missing")).c_str(), "rb", 5, 2000), hx::hx_CouldNotOpenFile);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
    EXPECT_TRUE(LogCapture::Lines().empty());

    std::string name = mDir.File("busy");
    File holder(name, "we");
    EXPECT_EQ(file.LazyOpen(name.c_str(), "we", 3, 0), hx::hx_CouldNotOpenFile);
    ASSERT_EQ(LogCapture::Lines().size(), 1u);
    EXPECT_EQ(LogCapture::Lines()[0].rfind("manager/src/io/File: 238: ", 0), 0u);
    EXPECT_NE(LogCapture::Lines()[0].find("could not open : \"" + name + "\""), std::string::npos);
    holder.Close();
    EXPECT_EQ(file.LazyOpen(name.c_str(), "we", 3, 5), hx::NoError);
}

TEST_F(FileTest, ReadIntoBufferAppendsWhatWasThere)
{
    std::string name = mDir.File("big.bin");
    std::string bytes(50000, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 13 + (i >> 8));
    }
    WriteFile(name, bytes);
    File file(name, "rb");
    hx::mem::MemoryAtomList list;
    list.push_back("head", 4);
    EXPECT_EQ(file.Read(list, 30000), 30000u);
    EXPECT_EQ(file.Tell(), 30000);
    char next[4];
    EXPECT_EQ(file.Read(next, 4), 4u);
    EXPECT_EQ(std::string(next, 4), bytes.substr(30000, 4));
    EXPECT_EQ(file.Seek(-40, hx::io::SEEK_MODE_END), hx::NoError);
    EXPECT_EQ(file.Read(list, 100), 40u);
    EXPECT_TRUE(file.Eof());
    EXPECT_EQ(file.Read(list, 100), 0u);
    EXPECT_EQ(list.size(), 30044u);
    EXPECT_EQ(Contents(list), "head" + bytes.substr(0, 30000) + bytes.substr(bytes.size() - 40));

    File asset("assets/StandardMouseCursor.bmp", "rb");
    hx::mem::MemoryAtomList pointer;
    EXPECT_EQ(asset.Read(pointer, 1u << 20), asset.Length());
    EXPECT_EQ(Contents(pointer), std::string(reinterpret_cast<const char*>(Asset("assets/StandardMouseCursor.bmp").data),
                                             Asset("assets/StandardMouseCursor.bmp").size));
}

TEST_F(FileTest, ReadIntoBufferFromAStreamThatCannotSeek)
{
    std::string fifo = mDir.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        File out(fifo, "wb");
        out.Write("piped bytes", 11);
    });
    File in(fifo, "rb");
    hx::mem::MemoryAtomList list;
    EXPECT_EQ(in.Read(list, 20000), 11u);
    EXPECT_EQ(Contents(list), "piped bytes");
    writer.join();
}

TEST(RemoveCharTest, RemovesOneCharacterInPlace)
{
    char text[] = "abcdef";
    hx::io::RemoveChar(text, text + 2, sizeof text);
    EXPECT_STREQ(text, "abdef");
    hx::io::RemoveChar(text, text, sizeof text);
    EXPECT_STREQ(text, "bdef");
    hx::io::RemoveChar(text, text + sizeof text, sizeof text);
    hx::io::RemoveChar(text, text, 0);
    EXPECT_STREQ(text, "bdef");
}

TEST_F(FileTest, WriteFromBufferWritesEveryWindowInOrder)
{
    hx::mem::MemoryAtomList list;
    std::string expected;
    for (int piece = 0; piece < 5; ++piece) {
        std::string bytes(7000 + piece, static_cast<char>('a' + piece));
        hx::mem::MemoryAtomList part;
        part.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
        list.push_back(part);
        expected += bytes;
    }
    std::string name = mDir.File("out.bin");
    File file(name, "wb");
    EXPECT_EQ(file.Write(list), expected.size());
    file.Close();
    EXPECT_EQ(ReadFile(name), expected);
    EXPECT_EQ(list.size(), expected.size());

    // A failing stream stops the writing at the first short window.
    LogCapture log;
    File full("/dev/full", "wb");
    std::vector<iovec> windows;
    list.get_data_segments(windows, -1);
    ASSERT_GT(windows.size(), 2u);
    EXPECT_LT(full.Write(list), list.size());
    EXPECT_EQ(LinesWith("Write error on file"), 1);
}

}  // namespace

namespace {

TEST(FileTokenTest, OpenWithOrWithoutATokenReadsTheSameFile)
{
    char name[] = "/tmp/hx_token_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abc", 3), 3);
    close(fd);
    hx::smart_ptr::Ptr<hx::UserToken> none;
    hx::smart_ptr::Ptr<hx::UserToken> token(new hx::UserToken());
    for (auto* t : {&none, &token}) {
        hx::io::File file(name, *t, "rb");
        char buffer[4] = {};
        EXPECT_EQ(file.Read(buffer, 3), 3u);
        EXPECT_STREQ(buffer, "abc");
    }
    unlink(name);
}

}  // namespace

// Served segments and downloaded files against tools nobody here wrote:
// Python's zlib inflates each segment (also far into a sparse 5 GiB file),
// sha256sum and diff -r compare what arrived with its source.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ExternalTool.h"
#include "filetransfer/FileTransferClient.h"
#include "FileTransferTestSupport.h"
#include "ThreadTestSupport.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileTransferClient;
using service_layer::FileTransferRMI;
using service_layer::test::FileBytes;
using service_layer::test::FileSide;
using service_layer::test::JoinedFileSides;
using service_layer::test::Pattern;
using service_layer::test::Slashed;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;
using hx::test::WaitUntil;
using varno::Handle;

constexpr uint64_t kSeg = BlockTransferRMI::kSegmentSize;

// Checks each "<segment> <file>" line: the file inflates with a fresh
// zlib.decompressobj(14) to the source's bytes at that segment.
const char* const kInflateScript = R"(import sys, zlib
src = open(sys.argv[1], 'rb')
size = int(sys.argv[2])
bad = 0
for line in open(sys.argv[3]):
    n, name = line.split()
    n = int(n)
    out = zlib.decompressobj(14).decompress(open(name, 'rb').read())
    start = n * 131072
    want = max(0, min(131072, size - start))
    src.seek(start)
    if len(out) != want or out != src.read(want):
        bad += 1
        print('segment', n, 'differs', len(out), want)
print('checked', bad)
)";

std::string Tool(const std::string& command)
{
    return hx::test::RunCommand(command).value_or("<failed>");
}

class FileTransferOracleTest : public ::testing::Test {
protected:
    // Serves the segments of an offer of side a, straight from its handler,
    // and has Python check them; Python's last line.
    std::string CheckSegments(FileSide& side, const std::string& file, uint64_t size, const std::vector<int>& segments)
    {
        Handle block;
        EXPECT_EQ(side->AddSendFile(hx::io::Path(file, true), hx::io::Path(), Handle(), block, nullptr), hx::NoError);
        const std::string list = work.File("segments.txt");
        std::ofstream listing(list);
        for (int segment : segments) {
            Handle owner = side.Own();
            Handle b = block;
            int s = segment;
            int last = segment - 1;
            side->HandleReadBlock(owner, b, s, last);
            const auto writes = side.mSpy->Writes();
            EXPECT_EQ(writes.back().segment, segment);
            EXPECT_EQ(writes.back().error, hx::NoError);
            const std::string name = work.File("seg-" + std::to_string(segment));
            WriteBytes(name, writes.back().data);
            listing << segment << " " << name << "\n";
        }
        listing.close();
        const std::string script = work.File("inflate.py.txt");
        std::ofstream(script) << kInflateScript;
        const std::string out =
            Tool("/usr/bin/python3 " + script + " " + file + " " + std::to_string(size) + " " + list);
        return out.substr(out.rfind("checked"));
    }

    TransferFolder work;
};

TEST_F(FileTransferOracleTest, EverySegmentInflatesToItsBytes)
{
    FileSide side(3);
    const std::string file = work.File("plain.bin");
    WriteBytes(file, Pattern(5 * kSeg + 777, 5));
    EXPECT_EQ(CheckSegments(side, file, 5 * kSeg + 777, {0, 1, 2, 3, 4, 5, 6}), "checked 0\n");
}

TEST_F(FileTransferOracleTest, SegmentsPast4GiBOfASparseFileInflateToItsBytes)
{
    const std::string file = work.File("sparse.bin");
    const uint64_t size = 5ull << 30;
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
    for (const uint64_t at : {uint64_t{(1ull << 31) - 1000}, uint64_t{(1ull << 32) - 1000}, uint64_t{size - 500}}) {
        const FileBytes mark = Pattern(3000 > size - at ? size - at : 3000, static_cast<uint32_t>(at));
        ASSERT_EQ(pwrite(fd, mark.data(), mark.size(), static_cast<off_t>(at)), static_cast<ssize_t>(mark.size()));
    }
    close(fd);
    FileSide side(4);
    const int at2g = static_cast<int>((1ull << 31) / kSeg);
    const int at4g = static_cast<int>((1ull << 32) / kSeg);
    const int last = static_cast<int>(size / kSeg);
    EXPECT_EQ(CheckSegments(side, file, size, {at2g - 1, at2g, at4g - 1, at4g, last - 1, last}), "checked 0\n");
    const auto records = side.mSpy->Records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back()->m_size, size) << "the size travels whole";
}

TEST_F(FileTransferOracleTest, DownloadedFilesAndTreesMatchTheirSources)
{
    JoinedFileSides j;
    TransferFolder target;
    const std::string top = Slashed(work, "top/");
    ASSERT_EQ(hx::io::CreatePath(top + "s/t/", false), hx::NoError);
    WriteBytes(top + "a.txt", Pattern(3 * kSeg, 1));
    WriteBytes(top + "b.txt", Pattern(0, 2));
    WriteBytes(top + "s/c.bin", Pattern(2 * kSeg + 1, 3));
    WriteBytes(top + "s/t/d.bin", Pattern(999, 4));
    Handle root;
    ASSERT_EQ(j.a->AddSendDirectory(hx::io::Path(top, false), hx::io::Path(), Handle(), root, nullptr), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return j.b->EnumerateRemoteBlocks()->size() == 7; }))
        << j.b->EnumerateRemoteBlocks()->size() << " " << j.a->EnumerateLocalBlocks()->size();
    // Downloads the tree entry by entry: each directory's listing, then its
    // files at the place its name gives below the top directory.
    size_t ended = 0;
    std::deque<std::pair<Handle, std::string>> directories{{root, ""}};
    while (!directories.empty()) {
        const auto [block, below] = directories.front();
        directories.pop_front();
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
        ++ended;
        ASSERT_TRUE(WaitUntil([&] { return j.b.Events().size() >= 7 + ended; }));
        const auto entries = j.b.Events().back().entries;
        ASSERT_EQ(j.b.Events().back().kind, "directory");
        for (Handle entry : entries) {
            const auto props = j.b->GetBlockProperties(entry, nullptr, nullptr);
            ASSERT_TRUE(props);
            const auto* info = static_cast<FileTransferRMI::NetFileInfo*>(props.get());
            if (info->m_kind == FileTransferRMI::kDirectory) {
                const std::string name = info->m_name.substr(top.size());
                ASSERT_EQ(hx::io::CreatePath(Slashed(target, "top/" + name), false), hx::NoError);
                directories.push_back({entry, name});
                continue;
            }
            ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target, "top/" + below + info->m_name), true), entry,
                                        nullptr),
                      hx::NoError);
            ++ended;
            ASSERT_TRUE(WaitUntil([&] { return j.b.Events().size() >= 7 + ended; }));
            EXPECT_EQ(j.b.Events().back().error, hx::NoError);
        }
    }
    EXPECT_EQ(Tool("diff -r " + top + " " + Slashed(target, "top/") + " && echo same"), "same\n");
    for (const std::string file : {"a.txt", "b.txt", "s/c.bin", "s/t/d.bin"}) {
        const std::string source = Tool("sha256sum < " + top + file);
        EXPECT_EQ(Tool("sha256sum < " + Slashed(target, "top/" + file)), source) << file;
        EXPECT_EQ(source.size(), 68u);
    }
}

}  // namespace

// A peer that offers what no sender of this system offers: paths that climb
// or start at the root, names with separators, links inside the target
// tree, names already taken, segments out of turn and records beyond the
// limits. Python's os.walk and os.lstat snapshot the folders before and
// after: nothing outside the target changes and no existing entry does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ExternalTool.h"
#include "LogCapture.h"
#include "filetransfer/FileTransferClient.h"
#include "FileTransferTestSupport.h"
#include "filetransfer/FileTransferTarget.h"
#include "log/LogManipulators.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileTransferClient;
using service_layer::FileTransferRMI;
using service_layer::test::Deflate;
using service_layer::test::FileBytes;
using service_layer::test::FileSide;
using service_layer::test::ListOf;
using service_layer::test::Pattern;
using service_layer::test::ReadBytes;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;
using varno::Handle;

constexpr uint32_t kSegment = BlockTransferRMI::kSegmentSize;

const char* const kSnapshotScript = R"(import os, sys, hashlib
root = sys.argv[1]
for d, dirs, files in os.walk(root):
    for n in sorted(dirs + files):
        p = os.path.join(d, n)
        st = os.lstat(p)
        link = os.readlink(p) if os.path.islink(p) else ''
        digest = ''
        if os.path.isfile(p) and not os.path.islink(p):
            digest = hashlib.sha256(open(p, 'rb').read()).hexdigest()
        kind = 'd' if os.path.isdir(p) and not os.path.islink(p) else 'o'
        print(kind, os.path.relpath(p, root), st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino, link, digest)
)";

// Relative path -> its line, from Python's walk of the folder.
std::map<std::string, std::string> Snapshot(const TransferFolder& root)
{
    const std::string script = root.File("snapshot.py.txt");
    std::map<std::string, std::string> entries;
    {
        std::ofstream(script) << kSnapshotScript;
    }
    const auto out = hx::test::RunCommand("/usr/bin/python3 " + script + " " + root.path().string() + "/world");
    EXPECT_TRUE(out.has_value()) << "python3 runs the snapshot";
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string kind;
        std::string path;
        words >> kind >> path;
        entries[path] = line;
    }
    return entries;
}

class FileTransferHostileTest : public ::testing::Test {
protected:
    FileTransferHostileTest() : side(7)
    {
        const std::string world = root.File("world");
        hx::io::CreatePath(world + "/outside/inner/", false);
        hx::io::CreatePath(world + "/target/sub/", false);
        WriteBytes(world + "/outside/secret.txt", Pattern(50, 9));
        WriteBytes(world + "/outside/inner/deep.txt", Pattern(60, 8));
        WriteBytes(world + "/target/exists.txt", Pattern(70, 7));
        EXPECT_EQ(symlink("../outside/secret.txt", (world + "/target/link.txt").c_str()), 0);
        EXPECT_EQ(symlink("../outside", (world + "/target/evil").c_str()), 0);
        EXPECT_EQ(symlink("../outside/missing", (world + "/target/dangling").c_str()), 0);
        before = Snapshot(root);
        EXPECT_EQ(before.count("outside/secret.txt") + before.count("target/link.txt") + before.count("target/evil"), 3u);
    }

    std::string Target(const std::string& below = "") const { return root.File("world/target/") + below; }

    // A peer's record, as it arrives.
    FileTransferClient::NetFileInfoPtr Record(int32_t kind, uint64_t size, const std::string& name,
                                              const std::string& path)
    {
        FileTransferClient::NetFileInfoPtr record(new FileTransferRMI::NetFileInfo(side.mClient.get()));
        record->m_kind = kind;
        record->m_size = size;
        record->m_name = name;
        record->m_path = hx::io::Path(path, false);
        record->m_ownerHandle = peer;
        record->m_blockHandle = Handle(0x30000000, ++blocks);
        return record;
    }

    Handle Offer(const FileTransferClient::NetFileInfoPtr& record)
    {
        BlockTransferRMI::RecordPtr link(record);
        side->HandleAddLink(link);
        return record->m_blockHandle;
    }

    // Plays the owner: answers the side's requests with the content until
    // the download ends; the download's reported error.
    hx::ErrorID Serve(const Handle& block, const FileBytes& content)
    {
        const size_t ended = side.Count("finished");
        for (int round = 0; round < 64 && side.Count("finished") == ended; ++round) {
            const auto reads = side.mSpy->Reads();
            if (reads.empty() || reads.back().block != block || reads.back().segment < 0) {
                break;
            }
            const int segment = reads.back().segment;
            const size_t from = std::min<size_t>(content.size(), size_t(segment) * kSegment);
            const size_t to = std::min<size_t>(content.size(), from + kSegment);
            hx::mem::MemoryAtomList data = ListOf(Deflate(FileBytes(content.begin() + from, content.begin() + to)));
            Handle owner = peer;
            Handle b = block;
            hx::ErrorID ok = hx::NoError;
            int s = segment;
            side->HandleWriteBlock(owner, b, ok, s, data);
        }
        const auto events = side.Events();
        return side.Count("finished") > ended ? events.back().error : hx::sl_GeneralException;
    }

    // Plays the owner's answer to the first request: content's first segment.
    void AnswerFirstSegment(const Handle& block, const FileBytes& content)
    {
        const size_t end = std::min<size_t>(content.size(), kSegment);
        hx::mem::MemoryAtomList data = ListOf(Deflate(FileBytes(content.begin(), content.begin() + end)));
        Handle owner = peer;
        Handle b = block;
        hx::ErrorID ok = hx::NoError;
        int segment = 0;
        side->HandleWriteBlock(owner, b, ok, segment, data);
    }

    // Nothing outside the target changed, no entry that existed changed,
    // and no temporary file stayed.
    void ExpectWorldIntact()
    {
        const auto after = Snapshot(root);
        for (const auto& [path, line] : before) {
            const bool directoryInTarget = line[0] == 'd' && path.rfind("target", 0) == 0;
            if (!directoryInTarget) {
                EXPECT_EQ(after.count(path) ? after.at(path) : "", line) << path;
            }
        }
        for (const auto& [path, line] : after) {
            EXPECT_TRUE(path.rfind("target", 0) == 0 || before.count(path)) << "new outside: " << path;
            EXPECT_EQ(path.find(".hxpart-"), std::string::npos) << path;
        }
    }

    TransferFolder root;
    FileSide side;
    Handle peer{0x05000000, 0x500};
    uint32_t blocks = 0;
    std::map<std::string, std::string> before;
};

struct HostileCase {
    std::string path;
    std::string name;
    hx::ErrorID error;
    std::string placed;  // below the target; empty when refused
};

TEST_F(FileTransferHostileTest, PeerNamesStayBelowTheTarget)
{
    const std::vector<HostileCase> cases = {
        {"/abs/", "a.txt", hx::NoError, "abs/a.txt"},
        {"../../", "b.txt", hx::NoError, "b.txt"},
        {"sub/../../../", "c.txt", hx::NoError, "sub/c.txt"},
        {"", "x/../../y", hx::hx_CouldNotCreateFile, ""},
        {"", "..", hx::hx_CouldNotCreateFile, ""},
        {"", ".", hx::hx_CouldNotCreateFile, ""},
        {"", "/etc/passwd", hx::hx_CouldNotCreateFile, ""},
        {"", std::string("nul\0name", 8), hx::hx_CouldNotCreateFile, ""},
        {"", "line\nfeed.txt", hx::hx_CouldNotCreateFile, ""},
        {"", "carriage\rreturn.txt", hx::hx_CouldNotCreateFile, ""},
        {"", "tab\tname.txt", hx::hx_CouldNotCreateFile, ""},
        {"", "delete\x7f.txt", hx::hx_CouldNotCreateFile, ""},
        {"", "\x1b]0;retitled\x07.txt", hx::hx_CouldNotCreateFile, ""},
        {"", "c1\xc2\x9b" "2J.txt", hx::hx_CouldNotCreateFile, ""},
        {"esc\x1b[2J/", "f.txt", hx::hx_CouldNotCreateFile, ""},
        {"plain/line\nbreak/", "g.txt", hx::hx_CouldNotCreateFile, ""},
        {"caf\xc3\xa9/", "\xe2\x82\xac\xc2\xa0h.txt", hx::NoError, "caf\xc3\xa9/\xe2\x82\xac\xc2\xa0h.txt"},
        {"evil/", "d.txt", static_cast<hx::ErrorID>(ENOTDIR), ""},
        {"evil/inner/", "e.txt", static_cast<hx::ErrorID>(ENOTDIR), ""},
        {"", "link.txt", hx::NoError, "link-1.txt"},
        {"", "dangling", hx::NoError, "dangling-1"},
        {"", "exists.txt", hx::NoError, "exists-1.txt"},
        {"", "evil", hx::NoError, "evil-1"},
    };
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.path + " " + c.name);
        const FileBytes content = Pattern(1000 + c.name.size(), static_cast<uint32_t>(c.name.size()));
        const Handle block = Offer(Record(1, content.size(), c.name, c.path));
        ASSERT_EQ(side->DownloadFile(hx::io::Path(Target(), false), block, nullptr), hx::NoError);
        EXPECT_EQ(Serve(block, content), c.error);
        if (!c.placed.empty()) {
            EXPECT_EQ(ReadBytes(Target(c.placed)), content);
        }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Target())) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(service_layer::FileTransferTarget::IsPlainName(name)) << hx::EscapeLogText(name, 100);
    }
    ExpectWorldIntact();
}

TEST(FileTransferNames, PlainNames)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"report.pdf", true},         {".hidden", true},       {"caf\xc3\xa9", true},  {"a\xc2\xa0" "b", true},
        {"\xe2\x80\x8bzero", true}, {"", false},             {".", false},            {"..", false},
        {"a/b", false},               {"a\x01", false},        {"\x1f", false},         {"a\x7f", false},
        {"\xc2\x80", false},          {"x\xc2\x9f", false},    {"\xc2", true},          {"\x1b[31m", false},
    };
    for (const auto& [name, plain] : cases) {
        EXPECT_EQ(service_layer::FileTransferTarget::IsPlainName(name), plain) << hx::EscapeLogText(name, 100);
    }
    std::vector<std::string> components;
    EXPECT_TRUE(service_layer::FileTransferTarget::RelativeComponents(hx::io::Path("/a/./../b/", false), components));
    EXPECT_EQ(components, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(service_layer::FileTransferTarget::RelativeComponents(hx::io::Path("a/b\rc/", false), components));
    EXPECT_TRUE(components.empty());
}

TEST_F(FileTransferHostileTest, OnlyTheOwnersAnswerToTheRequestedSegmentIsTaken)
{
    const FileBytes content = Pattern(300000, 3);
    const Handle block = Offer(Record(1, content.size(), "turns.bin", ""));
    ASSERT_EQ(side->DownloadFile(hx::io::Path(Target(), false), block, nullptr), hx::NoError);
    struct Answer {
        Handle owner;
        int segment;
        hx::ErrorID error;
    };
    // Out of turn, a negative segment, another owner, another owner's error.
    for (Answer a : {Answer{peer, 1, hx::NoError}, Answer{peer, -1, hx::NoError}, Answer{Handle(9, 9), 0, hx::NoError},
                     Answer{Handle(9, 9), 0, hx::hx_CouldNotReadFile}}) {
        hx::mem::MemoryAtomList data = ListOf(Deflate(FileBytes(content.begin(), content.begin() + kSegment)));
        Handle b = block;
        side->HandleWriteBlock(a.owner, b, a.error, a.segment, data);
    }
    EXPECT_EQ(side.Count("finished"), 0u);
    EXPECT_EQ(side->m_downloads.size(), 1u);
    EXPECT_EQ(Serve(block, content), hx::NoError);
    EXPECT_EQ(ReadBytes(Target("turns.bin")), content);
    ExpectWorldIntact();
}

TEST_F(FileTransferHostileTest, BadSegmentsEndTheDownloadWithoutAFile)
{
    struct BadCase {
        std::string name;
        hx::ErrorID answer;
        FileBytes data;
        hx::ErrorID reported;
    };
    const FileBytes shortSegment = Deflate(Pattern(100));
    const std::vector<BadCase> cases = {
        {"short.bin", hx::NoError, shortSegment, hx::hx_CouldNotWriteFile},
        {"garbage.bin", hx::NoError, Pattern(300), hx::hx_CouldNotWriteFile},
        {"refused.bin", hx::hx_CouldNotReadFile, {}, hx::hx_CouldNotReadFile},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Handle block = Offer(Record(1, 2 * kSegment + 5, c.name, "bad/"));
        ASSERT_EQ(side->DownloadFile(hx::io::Path(Target(), false), block, nullptr), hx::NoError);
        hx::mem::MemoryAtomList data = ListOf(c.data);
        Handle owner = peer;
        Handle b = block;
        hx::ErrorID error = c.answer;
        int segment = 0;
        side->HandleWriteBlock(owner, b, error, segment, data);
        ASSERT_GE(side.Count("finished"), 1u);
        EXPECT_EQ(side.Events().back().error, c.reported);
        EXPECT_FALSE(service_layer::test::IsThere(Target("bad/" + c.name)));
    }
    ExpectWorldIntact();
}

TEST_F(FileTransferHostileTest, TheLastConnectionGoneEndsTheDownloadWithoutAFile)
{
    const FileBytes content = Pattern(3 * kSegment, 5);
    const Handle block = Offer(Record(1, content.size(), "halfway.bin", "gone/"));
    const uint16_t port = side->GetPort();
    side->StartReceive(port);
    side->StartReceive(port);
    ASSERT_EQ(side->DownloadFile(hx::io::Path(Target(), false), block, nullptr), hx::NoError);
    AnswerFirstSegment(block, content);
    ASSERT_EQ(side->m_downloads.size(), 1u);
    side->StopReceive(port);
    EXPECT_EQ(side.Count("finished"), 0u) << "one connection still brings the peers' packages";
    side->StopReceive(port);
    ASSERT_EQ(side.Count("finished"), 1u);
    EXPECT_EQ(side.Events().back().kind, "unlinked");
    EXPECT_EQ(side.Events()[side.Events().size() - 2].error, hx::sl_ConnectionClosed);
    EXPECT_TRUE(side->m_downloads.empty());
    EXPECT_TRUE(side->EnumerateRemoteBlocks()->empty());
    EXPECT_FALSE(service_layer::test::IsThere(Target("gone/halfway.bin")));
    ExpectWorldIntact();
}

TEST_F(FileTransferHostileTest, RecordsBeyondTheLimitsAreNotHeld)
{
    const uint64_t directoryLimit = FileTransferClient::GetMaxDirectorySize();
    for (const auto& record : {Record(0, 10, "k0", ""), Record(3, 10, "k3", ""), Record(2, 12, "odd", ""),
                               Record(2, directoryLimit + 8, "huge", ""),
                               Record(1, FileTransferClient::kMaxFileSize, "vast", "")}) {
        Offer(record);
    }
    EXPECT_TRUE(side->EnumerateRemoteBlocks()->empty());
    EXPECT_EQ(side->DownloadFile(hx::io::Path(Target(), false), Handle(0x30000000, 1), nullptr),
              hx::hx_CouldNotReadFile);
    Offer(Record(2, directoryLimit, "largest", ""));
    Offer(Record(1, FileTransferClient::kMaxFileSize - 1, "largest", ""));
    EXPECT_EQ(side->EnumerateRemoteBlocks()->size(), 2u);
    const uint32_t offers = FileTransferClient::GetMaxOffers();
    FileTransferClient::SetMaxOffers(3);
    for (int i = 0; i < 3; ++i) {
        Offer(Record(1, 1, "n" + std::to_string(i), ""));
    }
    FileTransferClient::SetMaxOffers(offers);
    EXPECT_EQ(side->EnumerateRemoteBlocks()->size(), 3u);
    ExpectWorldIntact();
}

// The offer held is the client's own copy: what a later package writes into
// the record object it arrived in (a peer may send the object again,
// changed) changes no offer and passes no check.
TEST_F(FileTransferHostileTest, AHeldOfferIsTheClientsOwnCopy)
{
    const FileTransferClient::NetFileInfoPtr record = Record(1, 100, "kept.bin", "");
    const Handle block = Offer(record);
    record->m_size = FileTransferClient::kMaxFileSize + 5;
    record->m_name = "changed.bin";
    record->m_blockHandle = Handle(0x30000000, 999);
    ASSERT_EQ(side->m_remoteBlocks.size(), 1u);
    const FileTransferRMI::NetFileInfo& held = *side->m_remoteBlocks.front();
    EXPECT_NE(&held, record.get());
    EXPECT_EQ(held.m_blockHandle, block);
    EXPECT_EQ(held.m_size, 100u);
    EXPECT_EQ(held.m_name, "kept.bin");
}

TEST_F(FileTransferHostileTest, EndingTheClientRemovesItsTemporaryFile)
{
    const FileBytes content = Pattern(3 * kSegment, 4);
    const Handle block = Offer(Record(1, content.size(), "partial.bin", "part/"));
    ASSERT_EQ(side->DownloadFile(hx::io::Path(Target(), false), block, nullptr), hx::NoError);
    AnswerFirstSegment(block, content);
    EXPECT_EQ(side->m_downloads.size(), 1u);
    side.Unlink();
    side.mClient->DisconnectAll(side.mClient->GetPort());
    side.mClient = nullptr;
    ExpectWorldIntact();
    EXPECT_FALSE(service_layer::test::IsThere(Target("part/partial.bin")));
}

TEST_F(FileTransferHostileTest, FailuresAreLoggedOnceWithTheirSource)
{
    struct LineCase {
        std::function<void()> act;
        std::string text;
    };
    const std::string missing = root.File("none.bin");
    const std::vector<LineCase> cases = {
        {[&] {
             Handle owner = peer;
             Handle block(0x77, 0x88);
             hx::ErrorID error = hx::NoError;
             int segment = 0;
             hx::mem::MemoryAtomList data;
             side->HandleWriteBlock(owner, block, error, segment, data);
         },
         "received an block for an non-existing file handle!"},
        {[&] {
             Handle block(0x77, 0x88);
             side->HandleRemoveLink(block);
         },
         "received cancelation for an unknown file handle: 0x0000007700000088"},
        {[&] {
             Handle owner = side.Own();
             Handle block(0x77, 0x88);
             int segment = 0;
             int last = -1;
             side->HandleReadBlock(owner, block, segment, last);
         },
         "received an read-request for an non-existing file handle!"},
        {[&] {
             Handle block;
             side->AddSendFile(hx::io::Path(missing, true), hx::io::Path(), Handle(), block, nullptr);
         },
         "could not initialize transfer object for \"" + missing + "\""},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.text);
        hx::test::LogCapture log;
        c.act();
        ASSERT_EQ(log.count(), 1);
        EXPECT_NE(log.last().find(c.text), std::string::npos) << log.last();
        EXPECT_NE(log.last().find("service_layer/src/FileTransferClient"), std::string::npos) << log.last();
    }
}

}  // namespace

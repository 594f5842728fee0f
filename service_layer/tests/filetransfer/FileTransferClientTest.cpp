// Two file-transfer clients joined directly, each the other's sink: offers,
// the requests and segments of downloads, the tree of a directory offer and
// where downloaded files land.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include "filetransfer/FileTransferClient.h"
#include "FileTransferTestSupport.h"
#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileTransferClient;
using service_layer::FileTransferRMI;
using service_layer::test::FileBytes;
using service_layer::test::JoinedFileSides;
using service_layer::test::Pattern;
using service_layer::test::ReadBytes;
using service_layer::test::ReadCall;
using service_layer::test::Slashed;
using service_layer::test::WriteBytes;
using TempDir = service_layer::test::TransferFolder;
using hx::test::WaitUntil;
using varno::Handle;

constexpr uint32_t kSeg = BlockTransferRMI::kSegmentSize;

class FileTransferClientTest : public ::testing::Test {
protected:
    // Offers a file of a under the given remote path; its handle.
    Handle OfferFile(const std::string& path, const std::string& remote = "")
    {
        Handle block;
        EXPECT_EQ(j.a->AddSendFile(hx::io::Path(path, true), hx::io::Path(remote, false), Handle(), block, nullptr),
                  hx::NoError);
        EXPECT_TRUE(WaitUntil([&] { return Linked(block); }));
        return block;
    }
    bool Linked(const Handle& block)
    {
        for (const auto& event : j.b.Events()) {
            if (event.kind == "linked" && event.block == block) {
                return true;
            }
        }
        return false;
    }
    bool Finished(size_t n) { return WaitUntil([&] { return j.b.Count("finished") + j.b.Count("directory") >= n; }); }
    std::vector<ReadCall> ReadsOf(const Handle& block)
    {
        std::vector<ReadCall> reads;
        for (const ReadCall& read : j.b.mSpy->Reads()) {
            if (read.block == block) {
                reads.push_back(read);
            }
        }
        return reads;
    }

    TempDir source;
    TempDir target;
    JoinedFileSides j;
};

TEST_F(FileTransferClientTest, InvalidHandleIsReplacedAndValidHandleKept)
{
    WriteBytes(source.File("f"), Pattern(10));
    Handle invalid(0xFFFFFFFF, 5);
    EXPECT_EQ(j.a->AddSendFile(hx::io::Path(source.File("f"), true), hx::io::Path(), Handle(), invalid, nullptr),
              hx::NoError);
    EXPECT_NE(invalid.mWord0, 0xFFFFFFFFu);
    EXPECT_NE(invalid.mWord1, 0xFFFFFFFFu);
    Handle given(0x1234, 0x5678);
    EXPECT_EQ(j.a->AddSendFile(hx::io::Path(source.File("f"), true), hx::io::Path(), Handle(), given, nullptr),
              hx::NoError);
    EXPECT_EQ(given, Handle(0x1234, 0x5678));
    EXPECT_EQ(j.a->AddSendFile(hx::io::Path(source.File("f"), true), hx::io::Path(), Handle(), given, nullptr),
              hx::NoError);
    const auto local = j.a->EnumerateLocalBlocks();
    EXPECT_EQ(std::vector<Handle>(local->begin(), local->end()), (std::vector<Handle>{invalid, given, given}));
    Handle missing;
    EXPECT_EQ(j.a->AddSendFile(hx::io::Path(source.File("none"), true), hx::io::Path(), Handle(), missing, nullptr),
              hx::hx_CouldNotOpenFile);
    EXPECT_NE(missing, Handle()) << "the handle stays assigned";
    EXPECT_EQ(j.a->EnumerateLocalBlocks()->size(), 3u);
}

struct SizeCase {
    uint32_t size;
    std::vector<int> requested;
    std::vector<uint32_t> segmentLengths;
};

TEST_F(FileTransferClientTest, FileDownloadsAskEachSegmentAndClose)
{
    const std::vector<SizeCase> cases = {
        {0, {0}, {0}},
        {200000, {0, 1}, {kSeg, 200000 - kSeg}},
        {262144, {0, 1, 2}, {kSeg, kSeg, 0}},
        {300000, {0, 1, 2}, {kSeg, kSeg, 37856}},
    };
    size_t done = 0;
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string name = "f" + std::to_string(c.size) + ".bin";
        const FileBytes content = Pattern(c.size, c.size);
        WriteBytes(source.File(name), content);
        const Handle block = OfferFile(source.File(name));
        const size_t writesBefore = j.a.mSpy->Writes().size();
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
        ASSERT_TRUE(Finished(++done));
        EXPECT_EQ(j.b.Events().back().error, hx::NoError);
        EXPECT_EQ(ReadBytes(target.File(name)), content);
        std::vector<ReadCall> expected;
        int last = -1;
        for (int segment : c.requested) {
            expected.push_back({j.a.Own(), block, segment, last});
            last = segment;
        }
        expected.push_back({j.a.Own(), block, -1, last});
        EXPECT_EQ(ReadsOf(block), expected);
        const auto writes = j.a.mSpy->Writes();
        ASSERT_EQ(writes.size() - writesBefore, c.segmentLengths.size());
        for (size_t i = 0; i < c.segmentLengths.size(); ++i) {
            const auto& write = writes[writesBefore + i];
            EXPECT_EQ(write.owner, j.a.Own());
            EXPECT_EQ(write.error, hx::NoError);
            EXPECT_EQ(write.segment, static_cast<int>(i));
            EXPECT_EQ(service_layer::test::InflateSegment(write.data).size(), c.segmentLengths[i]) << i;
        }
    }
}

TEST_F(FileTransferClientTest, AFileThatGrewAfterItsOfferIsServedAsAnnounced)
{
    constexpr uint32_t kAnnounced = 200000;
    size_t done = 0;
    for (const uint32_t growth : {1u, 70000u, 300000u}) {
        SCOPED_TRACE(growth);
        const std::string name = "grew" + std::to_string(growth) + ".bin";
        const FileBytes content = Pattern(kAnnounced + growth, growth);
        WriteBytes(source.File(name), FileBytes(content.begin(), content.begin() + kAnnounced));
        const Handle block = OfferFile(source.File(name));
        WriteBytes(source.File(name), content);
        const size_t writesBefore = j.a.mSpy->Writes().size();
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
        ASSERT_TRUE(Finished(++done));
        EXPECT_EQ(j.b.Events().back().error, hx::NoError);
        EXPECT_EQ(ReadBytes(target.File(name)), FileBytes(content.begin(), content.begin() + kAnnounced));
        const auto writes = j.a.mSpy->Writes();
        ASSERT_EQ(writes.size() - writesBefore, 2u);
        EXPECT_EQ(service_layer::test::InflateSegment(writes.back().data).size(), kAnnounced - kSeg);
    }
}

TEST_F(FileTransferClientTest, DirectoryTreeIsOfferedDepthFirstInListingOrder)
{
    const std::string top = Slashed(source, "top/");
    ASSERT_EQ(hx::io::CreatePath(top + "s/", false), hx::NoError);
    WriteBytes(top + "a.txt", Pattern(5));
    WriteBytes(top + "b.txt", Pattern(7));
    WriteBytes(top + "s/f.txt", Pattern(9));
    std::deque<std::string> listing;
    ASSERT_EQ(hx::io::Path(top, false).ListDirectory(listing), hx::NoError);
    Handle block;
    ASSERT_EQ(j.a->AddSendDirectory(hx::io::Path(top, false), hx::io::Path("docs/", false), Handle(), block, nullptr),
              hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return j.b->EnumerateRemoteBlocks()->size() == 5; }));
    const auto records = j.a.mSpy->Records();
    ASSERT_EQ(records.size(), 5u);
    auto info = [&](size_t i) { return static_cast<FileTransferRMI::NetFileInfo*>(records[i].get()); };
    EXPECT_EQ(info(0)->m_kind, 2);
    EXPECT_EQ(info(0)->m_size, 24u);
    EXPECT_EQ(info(0)->m_name, top);
    EXPECT_EQ(info(0)->m_blockHandle, block);
    // The entries follow in listing order, s's file right after s.
    std::vector<std::string> names;
    for (size_t i = 1; i < 5; ++i) {
        names.push_back(info(i)->m_name);
        EXPECT_EQ(info(i)->m_path.GetPath(), "docs/");
    }
    std::vector<std::string> expected;
    for (const std::string& name : listing) {
        expected.push_back(name);
        if (name == "s") {
            expected.push_back("f.txt");
        }
    }
    ASSERT_EQ(names.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto* record = info(i + 1);
        if (expected[i] == "s") {
            EXPECT_EQ(record->m_name, top + "s/");
            EXPECT_EQ(record->m_kind, 2);
            EXPECT_EQ(record->m_size, 8u);
            EXPECT_EQ(record->m_parentHandle, block);
            EXPECT_EQ(info(i + 2)->m_parentHandle, record->m_blockHandle);
        } else if (expected[i] == "f.txt") {
            EXPECT_EQ(record->m_name, "f.txt");
        } else {
            EXPECT_EQ(record->m_name, expected[i]);
            EXPECT_EQ(record->m_kind, 1);
            EXPECT_EQ(record->m_parentHandle, block);
        }
    }
    // The directory's content: the entries' handles, word 0 then word 1,
    // least significant byte first.
    Handle owner = j.a.Own();
    int segment = 0;
    int last = -1;
    j.a->HandleReadBlock(owner, block, segment, last);
    const auto writes = j.a.mSpy->Writes();
    ASSERT_FALSE(writes.empty());
    const FileBytes content = service_layer::test::InflateSegment(writes.back().data);
    FileBytes expectedContent;
    size_t entry = 1;
    for (const std::string& name : listing) {
        const Handle h = info(entry)->m_blockHandle;
        for (uint32_t word : {h.mWord0, h.mWord1}) {
            for (int shift = 0; shift < 32; shift += 8) {
                expectedContent.push_back(static_cast<uint8_t>(word >> shift));
            }
        }
        entry += name == "s" ? 2 : 1;
    }
    EXPECT_EQ(content, expectedContent);
    // The directory downloads as its entries' handles.
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
    ASSERT_TRUE(Finished(1));
    const auto event = j.b.Events().back();
    EXPECT_EQ(event.kind, "directory");
    EXPECT_EQ(event.block, block);
    ASSERT_EQ(event.entries.size(), 3u);
    EXPECT_EQ(ReadsOf(block), (std::vector<ReadCall>{{owner, block, 0, -1}, {owner, block, -1, 0}}));
    // Withdrawing the directory leaves its entries offered.
    j.a->CancelSendFile(block);
    EXPECT_EQ(j.a->EnumerateLocalBlocks()->size(), 4u);
    ASSERT_TRUE(WaitUntil([&] { return j.b.Count("unlinked") == 1; }));
    EXPECT_EQ(j.b->EnumerateRemoteBlocks()->size(), 4u);
}

TEST_F(FileTransferClientTest, EmptyDirectoryFinishesWithoutClosingRequest)
{
    const std::string top = Slashed(source, "empty/");
    ASSERT_EQ(hx::io::CreatePath(top, false), hx::NoError);
    Handle block;
    ASSERT_EQ(j.a->AddSendDirectory(hx::io::Path(top, false), hx::io::Path(), Handle(), block, nullptr), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return Linked(block); }));
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
    ASSERT_TRUE(Finished(1));
    EXPECT_TRUE(j.b.Events().back().entries.empty());
    EXPECT_EQ(ReadsOf(block), (std::vector<ReadCall>{{j.a.Own(), block, 0, -1}}));
}

TEST_F(FileTransferClientTest, ClosingRequestIsAnsweredOnlyForUnknownBlocks)
{
    WriteBytes(source.File("f"), Pattern(200000));
    const Handle block = OfferFile(source.File("f"));
    Handle owner = j.a.Own();
    Handle known = block;
    int closing = -1;
    int last = 3;
    j.a->HandleReadBlock(owner, known, closing, last);
    EXPECT_TRUE(j.a.mSpy->Writes().empty());
    int two = 2;
    j.a->HandleReadBlock(owner, known, two, last);
    int one = 1;
    j.a->HandleReadBlock(owner, known, one, last);
    Handle unknown(0x77, 0x88);
    j.a->HandleReadBlock(owner, unknown, closing, last);
    const auto writes = j.a.mSpy->Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].error, hx::NoError);
    EXPECT_TRUE(service_layer::test::InflateSegment(writes[0].data).empty()) << "past the end: an empty segment";
    const FileBytes content = Pattern(200000);
    EXPECT_EQ(service_layer::test::InflateSegment(writes[1].data), FileBytes(content.begin() + kSeg, content.end()));
    EXPECT_EQ(writes[2].error, hx::hx_WrongParameter);
    EXPECT_TRUE(writes[2].data.empty());
    // A side that is not addressed as the owner stays silent.
    Handle other(0x99, 0x99);
    j.a->HandleReadBlock(other, unknown, one, last);
    EXPECT_EQ(j.a.mSpy->Writes().size(), 3u);
    // A peer's cancel marks the offer's transport; it is still served.
    Handle from = j.b.Own();
    j.a->HandleCancelReadBlock(from, known);
    j.a->HandleReadBlock(owner, known, one, last);
    EXPECT_EQ(j.a.mSpy->Writes().size(), 4u);
    EXPECT_TRUE(j.a->m_uploads.front()->m_transport->IsCancelled());
}

struct PlaceCase {
    std::string target;  // below the target folder
    bool isFile;
    std::string recordPath;
    std::string recordName;
    std::string placed;  // below the target folder; empty: refused
    hx::ErrorID error;
};

TEST_F(FileTransferClientTest, DownloadsLandBelowTheTarget)
{
    const std::vector<PlaceCase> cases = {
        {"x.bin", true, "docs/", "a.bin", "docs/x.bin", hx::NoError},
        {"", false, "docs/", "a.bin", "docs/a.bin", hx::NoError},
        {"", false, "../../x/", "c.bin", "x/c.bin", hx::NoError},
        {"", false, "/abs/", "d.bin", "abs/d.bin", hx::NoError},
        {"", false, "", "..", "", hx::hx_CouldNotCreateFile},
        {"", false, "", "e/../../f", "", hx::hx_CouldNotCreateFile},
    };
    size_t done = 0;
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.recordPath + c.recordName);
        const std::string file = source.File("src.bin");
        WriteBytes(file, Pattern(1000, static_cast<uint32_t>(done)));
        Handle block;
        ASSERT_EQ(j.a->AddSendFile(hx::io::Path(file, true), hx::io::Path(c.recordPath, false), Handle(), block,
                                   nullptr),
                  hx::NoError);
        ASSERT_TRUE(WaitUntil([&] { return Linked(block); }));
        // The peer's record carries the name the test gives it.
        {
            hx::threading::BasicLock guard(j.b->GetDomainLock());
            for (auto& record : j.b->m_remoteBlocks) {
                if (record->m_blockHandle == block) {
                    record->m_name = c.recordName;
                }
            }
        }
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target, c.target), c.isFile), block, nullptr), hx::NoError);
        ASSERT_TRUE(Finished(++done));
        EXPECT_EQ(j.b.Events().back().error, c.error);
        if (!c.placed.empty()) {
            EXPECT_EQ(ReadBytes(target.File(c.placed)), Pattern(1000, static_cast<uint32_t>(done - 1)));
        }
    }
}

TEST_F(FileTransferClientTest, TakenNamesMoveToTheNextFreeOne)
{
    ASSERT_EQ(hx::io::CreatePath(Slashed(target, "docs/"), false), hx::NoError);
    WriteBytes(target.File("docs/x.bin"), Pattern(3));
    WriteBytes(target.File("docs/x-1.bin"), Pattern(3));
    WriteBytes(source.File("x.bin"), Pattern(4000));
    Handle block;
    ASSERT_EQ(j.a->AddSendFile(hx::io::Path(source.File("x.bin"), true), hx::io::Path("docs/", false), Handle(), block,
                               nullptr),
              hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return Linked(block); }));
    // Two downloads of one block run one after the other.
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
    ASSERT_TRUE(Finished(2));
    EXPECT_EQ(ReadBytes(target.File("docs/x-2.bin")), Pattern(4000));
    EXPECT_EQ(ReadBytes(target.File("docs/x-3.bin")), Pattern(4000));
    EXPECT_EQ(ReadBytes(target.File("docs/x.bin")), Pattern(3));
    EXPECT_EQ(ReadBytes(target.File("docs/x-1.bin")), Pattern(3));
}

TEST_F(FileTransferClientTest, FullPathsMustStayBelow260Bytes)
{
    WriteBytes(source.File("f"), Pattern(100));
    const Handle block = OfferFile(source.File("f"));
    const std::string dir = Slashed(target);
    size_t done = 0;
    for (const size_t length : {259u, 260u}) {
        SCOPED_TRACE(length);
        const std::string name(length - dir.size(), 'n');
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(dir + name, true), block, nullptr), hx::NoError);
        ASSERT_TRUE(Finished(++done));
        EXPECT_EQ(j.b.Events().back().error, length == 259 ? hx::NoError : hx::dl_PathNameToLong);
        EXPECT_EQ(service_layer::test::IsThere(dir + name), length == 259);
    }
    // The refused download told the owner.
    EXPECT_EQ(j.b.mSpy->Cancels(), (std::vector<Handle>{block}));
}

TEST_F(FileTransferClientTest, CancellingTheActiveDownloadStartsTheNext)
{
    WriteBytes(source.File("big"), Pattern(5 * kSeg));
    const Handle block = OfferFile(source.File("big"));
    // b's requests wait in a's queue until the test lets the worker run.
    hx::threading::BasicLock hold(j.a->GetDomainLock());
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target, "one"), true), block, nullptr), hx::NoError);
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target, "two"), true), block, nullptr), hx::NoError);
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target, "three"), true), block, nullptr), hx::NoError);
    EXPECT_EQ(j.b->CancelDownload(block, true, hx::dl_FileCanceled), hx::NoError);
    const auto events = j.b.Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, "finished");
    EXPECT_EQ(events[1].error, hx::dl_FileCanceled);
    EXPECT_EQ(j.b->m_downloads.size(), 2u);
    EXPECT_EQ(*j.b->m_downloads.front()->m_requested.begin(), 0) << "the next one started at once";
    EXPECT_EQ(j.b.mSpy->Cancels(), (std::vector<Handle>{block}));
    EXPECT_EQ(j.b->CancelDownload(Handle(1, 1), true, hx::dl_FileCanceled), hx::hx_WrongParameter);
}

TEST_F(FileTransferClientTest, RemovingAllOffersOfAnOwnerEndsItsDownload)
{
    std::vector<Handle> blocks;
    for (int i = 0; i < 3; ++i) {
        WriteBytes(source.File("f" + std::to_string(i)), Pattern(3 * kSeg));
        blocks.push_back(OfferFile(source.File("f" + std::to_string(i))));
    }
    j.a.Unlink();
    ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), blocks[1], nullptr), hx::NoError);
    Handle owner = j.a.Own();
    j.b->HandleRemoveAllLinks(owner);
    const auto events = j.b.Events();
    size_t unlinked = 0;
    size_t finished = 0;
    for (const auto& event : events) {
        unlinked += event.kind == "unlinked" ? 1 : 0;
        if (event.kind == "finished") {
            ++finished;
            EXPECT_EQ(event.error, hx::dl_FileCanceledByPeer);
            EXPECT_EQ(event.block, blocks[1]);
        }
    }
    EXPECT_EQ(unlinked, 3u);
    EXPECT_EQ(finished, 1u);
    EXPECT_TRUE(j.b->EnumerateRemoteBlocks()->empty());
    EXPECT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), blocks[0], nullptr), hx::hx_CouldNotReadFile);
}

TEST_F(FileTransferClientTest, StoppingKeepsOffersAndPeersOffers)
{
    WriteBytes(source.File("f"), Pattern(10));
    const Handle block = OfferFile(source.File("f"));
    j.a->StopSend();
    j.b->StopReceive(0);
    EXPECT_EQ(j.a->EnumerateLocalBlocks()->size(), 1u);
    EXPECT_EQ(j.b->EnumerateRemoteBlocks()->size(), 1u);
    Handle asked = block;
    EXPECT_EQ(j.b->GetBlockProperties(asked, nullptr, nullptr)->m_size, 10u);
}

size_t OpenDescriptors()
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        static_cast<void>(entry);
        ++count;
    }
    return count;
}

// The process's soft limit of open files, lowered while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft)
    {
        mSaved = rlimit{};
        getrlimit(RLIMIT_NOFILE, &mSaved);
        rlimit lowered = mSaved;
        lowered.rlim_cur = std::min(soft, mSaved.rlim_max);
        mLowered = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &mSaved); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;
    bool Lowered() const { return mLowered; }

private:
    rlimit mSaved;
    bool mLowered = false;
};

// An offer holds no descriptor; a read opens its file and closes it when it
// ends. A Mac's default limit is 256.
TEST_F(FileTransferClientTest, AFolderOf1500FilesIsOfferedAndReadWholeUnder256Descriptors)
{
    constexpr int kFiles = 1500;
    const std::string top = Slashed(source, "many/");
    ASSERT_EQ(hx::io::CreatePath(top, false), hx::NoError);
    for (int i = 0; i < kFiles; ++i) {
        WriteBytes(top + "f" + std::to_string(i), Pattern(static_cast<size_t>(i % 300), static_cast<uint32_t>(i)));
    }
    const size_t before = OpenDescriptors();
    ASSERT_LT(before, 128u) << "the test needs room below the limit";
    DescriptorLimit limit(256);
    ASSERT_TRUE(limit.Lowered());

    Handle block;
    ASSERT_EQ(j.a->AddSendDirectory(hx::io::Path(top, false), hx::io::Path(), Handle(), block, nullptr), hx::NoError);
    ASSERT_EQ(j.a->EnumerateLocalBlocks()->size(), kFiles + 1u);
    EXPECT_LE(OpenDescriptors(), before + 2);
    ASSERT_TRUE(WaitUntil([&] { return j.b.Count("linked") == kFiles + 1; }));
    size_t asked = 0;
    for (const auto& record : j.b->m_remoteBlocks) {
        if (record->m_kind == FileTransferRMI::kFile) {
            ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), record->m_blockHandle, nullptr),
                      hx::NoError);
            ++asked;
        }
    }
    ASSERT_EQ(asked, static_cast<size_t>(kFiles));
    ASSERT_TRUE(WaitUntil([&] { return j.b.Count("finished") == asked; }, std::chrono::seconds(120)));
    for (const auto& event : j.b.Events()) {
        EXPECT_EQ(event.error, hx::NoError) << event.kind;
    }
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(ReadBytes(target.File("f" + std::to_string(i))),
                  Pattern(static_cast<size_t>(i % 300), static_cast<uint32_t>(i)))
            << i;
    }
    EXPECT_TRUE(j.a->m_openReads.empty());
    EXPECT_LE(OpenDescriptors(), before + 2);
}

// A read opens the offered file again: one that went, or whose name leads
// to another file now, is not served, and the peer's download ends.
TEST_F(FileTransferClientTest, AnOfferedFileThatWentOrWasReplacedIsNotServed)
{
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
        const char* logged;
    };
    const Case cases[] = {
        {"removed", [](const std::string& path) { std::remove(path.c_str()); }, "could not be opened for a read"},
        {"replaced",
         [](const std::string& path) {
             WriteBytes(path + ".new", Pattern(500, 9));
             std::rename((path + ".new").c_str(), path.c_str());
         },
         "is another file than the one offered"},
    };
    size_t done = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(source.File(c.name), Pattern(500));
        const Handle block = OfferFile(source.File(c.name));
        c.change(source.File(c.name));
        hx::test::LogCapture log;
        ASSERT_EQ(j.b->DownloadFile(hx::io::Path(Slashed(target), false), block, nullptr), hx::NoError);
        ASSERT_TRUE(Finished(++done));
        EXPECT_EQ(j.b.Events().back().error, hx::hx_CouldNotReadFile);
        EXPECT_FALSE(service_layer::test::IsThere(target.File(c.name)));
        size_t lines = 0;
        for (const std::string& line : log.lines()) {
            lines += line.find(c.logged) != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(lines, 1u);
    }
}

TEST(FileTransferNames, NextFreeName)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report.pdf", "report-1.pdf"}, {"report-1.pdf", "report-2.pdf"}, {"notes", "notes-1"},
        {"v-7.txt", "v-8.txt"},         {"a-b.txt", "a-b-1.txt"},         {"x-.log", "x-1.log"},
        {"data.tar.gz", "data.tar-1.gz"}, {"n- 4", "n-5"},                {"m-+2.c", "m-3.c"},
    };
    for (const auto& [name, next] : cases) {
        EXPECT_EQ(service_layer::FileTransferTarget::NextFreeName(name), next) << name;
    }
}

}  // namespace

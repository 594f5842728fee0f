// Segments prepared ahead of a pull's requests: the same bytes as serving
// each request at once, a bounded number held, and none for a pull that
// jumps about.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "filetransfer/FileSegmentAhead.h"
#include "filetransfer/FileTransferClient.h"
#include "FileTransferTestPeers.h"
#include "FileTransferTestSupport.h"
#include "io/Path.h"

namespace {

using service_layer::BlockTransferRMI;
using service_layer::FileSegmentAhead;
using service_layer::test::FileBytes;
using service_layer::test::FileSide;
using service_layer::test::Pattern;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;
using varno::Handle;

constexpr uint64_t kSeg = BlockTransferRMI::kSegmentSize;
constexpr int kCount = 7;

class FileSegmentAheadTest : public ::testing::Test {
protected:
    Handle Offer(FileSide& side)
    {
        Handle block;
        EXPECT_EQ(side->AddSendFile(hx::io::Path(mFile, true), hx::io::Path(), Handle(), block, nullptr),
                  hx::NoError);
        return block;
    }
    // The side's answer to a request of segment, sent before the handler
    // returns.
    FileBytes Request(FileSide& side, Handle block, int segment)
    {
        Handle owner = side.Own();
        int s = segment;
        int last = segment - 1;
        side->HandleReadBlock(owner, block, s, last);
        const auto writes = side.mSpy->Writes();
        EXPECT_FALSE(writes.empty());
        if (writes.empty()) {
            return {};
        }
        EXPECT_EQ(writes.back().segment, segment);
        EXPECT_EQ(writes.back().error, hx::NoError);
        return writes.back().data;
    }
    size_t Held(FileSide& side)
    {
        hx::threading::BasicLock guard(side->GetDomainLock());
        return side->m_uploads.empty() ? 0 : side->m_uploads.front()->m_ahead.Held();
    }

    void SetUp() override
    {
        mFile = mWork.File("ahead.bin");
        WriteBytes(mFile, Pattern((kCount - 1) * kSeg + 4321, 9));
    }

    TransferFolder mWork;
    std::string mFile;
};

TEST_F(FileSegmentAheadTest, APullInOrderGetsTheBytesEachRequestWouldGetAtOnce)
{
    FileSide ahead(5);
    FileSide atOnce(6);
    const Handle first = Offer(ahead);
    const Handle second = Offer(atOnce);
    std::vector<FileBytes> inOrder(kCount);
    for (int segment = 0; segment < kCount; ++segment) {
        inOrder[segment] = Request(ahead, first, segment);
        EXPECT_LE(Held(ahead), static_cast<size_t>(FileSegmentAhead::kSegments));
        EXPECT_EQ(Held(ahead), static_cast<size_t>(std::min(FileSegmentAhead::kSegments, kCount - 1 - segment)))
            << "after segment " << segment;
    }
    // Backwards, every request is served at once; segment 0 begins a pull
    // anew.
    for (int segment = kCount - 1; segment >= 0; --segment) {
        EXPECT_EQ(Request(atOnce, second, segment), inOrder[segment]) << "segment " << segment;
        EXPECT_EQ(Held(atOnce), segment == 0 ? 3u : 0u);
    }
}

TEST_F(FileSegmentAheadTest, APullThatJumpsAboutGetsNoReadingAhead)
{
    FileSide side(7);
    const Handle block = Offer(side);
    const FileBytes zero = Request(side, block, 0);
    EXPECT_EQ(Held(side), 3u);
    const FileBytes five = Request(side, block, 5);
    EXPECT_EQ(Held(side), 0u) << "a jump drops what was prepared";
    Request(side, block, 2);
    EXPECT_EQ(Held(side), 0u);
    // A pull that goes on in order from there gets it again.
    Request(side, block, 3);
    EXPECT_EQ(Held(side), 3u);
    // The same segment asked again is the same bytes.
    EXPECT_EQ(Request(side, block, 0), zero);
    EXPECT_EQ(Request(side, block, 5), five);
}

TEST_F(FileSegmentAheadTest, WithdrawingTheOfferLetsWhatWasPreparedGo)
{
    FileSide side(8);
    const Handle block = Offer(side);
    Request(side, block, 0);
    EXPECT_EQ(Held(side), 3u);
    side->CancelSendFile(block);
    EXPECT_TRUE(side->m_uploads.empty());
    // The offer is gone: the request gets the unknown block's answer.
    Handle owner = side.Own();
    Handle b = block;
    int segment = 1;
    int last = 0;
    side->HandleReadBlock(owner, b, segment, last);
    ASSERT_FALSE(side.mSpy->Writes().empty());
    EXPECT_EQ(side.mSpy->Writes().back().error, hx::hx_WrongParameter);
}

TEST(FileSegmentAheadUnitTest, NothingPreparedIsNothingTaken)
{
    FileSegmentAhead ahead;
    hx::mem::MemoryAtomList data;
    bool compressed = false;
    EXPECT_FALSE(ahead.Take(0, data, compressed));
    EXPECT_EQ(ahead.Held(), 0u);
    EXPECT_EQ(data.size(), 0u);
}

TEST(FileSegmentAheadUnitTest, ASegmentCompressesToAStreamOfItsOwn)
{
    hx::mem::MemoryAtomList data;
    const char text[] = "abcabcabcabcabcabc";
    data.push_back(text, sizeof(text) - 1);
    ASSERT_TRUE(service_layer::CompressFileSegment(data));
    std::vector<uint8_t> bytes(data.size());
    data.copy_front(bytes.data(), data.size());
    // Python's zlib.compressobj(1, zlib.DEFLATED, 14, 7), then compress and
    // flush(zlib.Z_SYNC_FLUSH), of the same text.
    const std::vector<uint8_t> expected = {0x68, 0x05, 0x4a, 0x4c, 0x4a, 0x4e, 0x44, 0x45,
                                           0x00, 0x00, 0x00, 0x00, 0xff, 0xff};
    EXPECT_EQ(bytes, expected);
}

}  // namespace

// The file-transfer providers of two members over the in-memory stack pair,
// both attached both ways, with temporary source and target folders. The
// peer's packages reach each client on the file worker thread.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BlockProviderTestSupport.h"
#include "facade/EventIds.h"
#include "Lockable.h"
#include "RelayedPairTestSupport.h"
#include "providers/ServiceProviderForFileTransfer.h"
#include "filetransfer/FileTransferTestSupport.h"
#include "io/Path.h"
#include "threading/ThreadInfo.h"

namespace events = varno::events;

namespace al::test {
namespace {

using service_layer::FileTransferClient;
using service_layer::test::Pattern;
using service_layer::test::ReadBytes;
using service_layer::test::Slashed;
using service_layer::test::TransferFolder;
using service_layer::test::WriteBytes;

constexpr varno::Handle kFileConnection{0x06000001, 5};

uint32_t FileWorkerNumber()
{
    hx::threading::BasicLock guard(FileTransferClient::g_thread_lock);
    return FileTransferClient::g_workerThread ? FileTransferClient::g_workerThread->GetThreadInfo()->mThreadNumber
                                              : 0;
}

// The reasons the client gives for ended file downloads.
struct FileReasons : hx::delegate::comfort::CallBack {
    ~FileReasons() { disconnect_all(); }
    void OnFinished(hx::ErrorID error, FileTransferClient::NetFileInfoPtr, FileTransferClient*)
    {
        std::lock_guard<std::mutex> guard(mutex);
        reasons.push_back(error);
    }
    std::vector<hx::ErrorID> Reasons()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return reasons;
    }
    std::mutex mutex;
    std::vector<hx::ErrorID> reasons;
};

class FileTransferProviderTest : public RelayedPairTest {
protected:
    void SetUp() override
    {
        RelayedPairTest::SetUp();
        mViewerHandles.SetOwnHandle(kViewerUser);
        mPartnerHandles.SetOwnHandle(kOtherUser);
        mOffering = std::make_unique<ServiceProviderForFileTransfer>(nullptr, varno::Handle(), mViewerHandles);
        mReceiving = std::make_unique<ServiceProviderForFileTransfer>(nullptr, varno::Handle(), mPartnerHandles);
        for (ServiceProviderForFileTransfer* provider : {mOffering.get(), mReceiving.get()}) {
            provider->InitEvents();
            provider->mConnectionHandle = kFileConnection;
        }
        mOfferingEvents.Listen(*mOffering);
        mReceivingEvents.Listen(*mReceiving);
        ASSERT_EQ(mOffering->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
        ASSERT_EQ(mReceiving->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE),
                  hx::NoError);
        Step(4);
    }
    void TearDown() override
    {
        mOffering->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mReceiving->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mReceiving.reset();
        mOffering.reset();
        RelayedPairTest::TearDown();
    }
    // Offers a file of size bytes and waits for the peer's kRemoteBlockOffered.
    varno::Handle OfferFile(const std::string& name, size_t size)
    {
        WriteBytes(mSource.File(name), Pattern(size, static_cast<uint32_t>(size)));
        varno::Handle block;
        EXPECT_EQ(mOffering->MountFileBlock(mSource.File(name), "", varno::Handle(), block, nullptr), hx::NoError);
        const size_t before = mReceivingEvents.Count(events::kRemoteBlockOffered);
        EXPECT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockOffered) == before + 2; }));
        return block;
    }

    TransferFolder mSource;
    TransferFolder mTarget;
    std::unique_ptr<ServiceProviderForFileTransfer> mOffering;
    std::unique_ptr<ServiceProviderForFileTransfer> mReceiving;
    BlockEventLog mOfferingEvents;
    BlockEventLog mReceivingEvents;
};

TEST_F(FileTransferProviderTest, FileIsOfferedDownloadedAndWithdrawnOnTheWorkerThread)
{
    const varno::Handle block = OfferFile("report.bin", 300000);
    EXPECT_EQ(block.mWord0 >> 24, 0x07u);
    const std::vector<BlockEvent> mounted = mOfferingEvents.Of(events::kLocalBlockMounted);
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_EQ(mounted[0].first, block);
    EXPECT_EQ(mounted[0].thread, hx::threading::GetCurrentThreadNumber());
    const std::vector<BlockEvent> offered = mReceivingEvents.Of(events::kRemoteBlockOffered);
    ExpectRemoteEvent(offered, events::kRemoteBlockOffered, block, kFileConnection);
    const uint32_t worker = FileWorkerNumber();
    ASSERT_NE(worker, 0u);
    for (const BlockEvent& e : offered) {
        EXPECT_EQ(e.thread, worker);
    }

    const std::string target = mTarget.File("got.bin");
    EXPECT_EQ(mReceiving->StartBlockDownload(target, block, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kDownloadEnded) == 2; }));
    const std::vector<BlockEvent> ended = mReceivingEvents.Of(events::kDownloadEnded);
    ExpectDownloadEnded(ended, block, hx::NoError);
    EXPECT_EQ(ended[0].thread, worker);
    EXPECT_EQ(ReadBytes(target), Pattern(300000, 300000));

    EXPECT_EQ(mOffering->UnmountBlock(block), hx::NoError);
    ASSERT_EQ(mOfferingEvents.Count(events::kLocalBlockWithdrawn), 1u);
    EXPECT_EQ(mOfferingEvents.Of(events::kLocalBlockWithdrawn)[0].first, block);
    ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockWithdrawn) == 2; }));
    const std::vector<BlockEvent> withdrawn = mReceivingEvents.Of(events::kRemoteBlockWithdrawn);
    ExpectRemoteEvent(withdrawn, events::kRemoteBlockWithdrawn, block, kFileConnection);
    EXPECT_EQ(withdrawn[0].thread, worker);
}

TEST_F(FileTransferProviderTest, CancelOrWithdrawalDuringADownloadEndsWith50)
{
    struct Case {
        const char* what;
        DownloadEnd end;
        hx::ErrorID reason;
    };
    FileReasons client;
    mReceiving->mClient.m_fileDownloadFinished.connect(&client, &FileReasons::OnFinished);
    int round = 0;
    for (const Case& c : {Case{"local cancel", DownloadEnd::Cancel, hx::dl_FileCanceled},
                          Case{"offer withdrawn", DownloadEnd::Withdraw, hx::dl_FileCanceledByPeer},
                          Case{"owner left", DownloadEnd::OwnerLeaves, hx::dl_FileCanceledByPeer}}) {
        SCOPED_TRACE(c.what);
        const varno::Handle block = OfferFile("big" + std::to_string(round) + ".bin", 2000000 + round);
        mReceivingEvents.Take();
        const size_t reasonsBefore = client.Reasons().size();
        EXPECT_EQ(mReceiving->StartBlockDownload(mTarget.File("big" + std::to_string(round++)), block, nullptr),
                  hx::NoError);
        // A first segment has come, the rest are still to come.
        varno::BlockInformation info;
        ASSERT_TRUE(PumpUntil([&] {
            return mReceiving->GetBlockInfo(block, info) == hx::NoError && info.mTransferred > 0;
        }));
        ASSERT_EQ(mReceivingEvents.Count(events::kDownloadEnded), 0u);
        EndDownload(c.end, *mReceiving, *mOffering, block, kViewerUser);
        if (c.end == DownloadEnd::OwnerLeaves) {
            // Every offer of his goes, the one being downloaded too.
            const std::vector<BlockEvent> events = mReceivingEvents.Events();
            EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                    [&](const BlockEvent& e) {
                                        return e.event == events::kRemoteBlockWithdrawn && e.first == block;
                                    }),
                      1);
            EXPECT_TRUE(mReceiving->mClient.EnumerateRemoteBlocks()->empty());
        }
        ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kDownloadEnded) == 2; }));
        ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), block, hx::vuror_ObsoleteErrorCode);
        EXPECT_TRUE(std::filesystem::is_empty(mTarget.path())) << "no partial file stays";
        // The client tells its later subscriber after the provider, which
        // raised the events above: under load that can come a little later.
        ASSERT_TRUE(PumpUntil([&] { return client.Reasons().size() > reasonsBefore; }));
        const std::vector<hx::ErrorID> reasons = client.Reasons();
        ASSERT_EQ(reasons.size(), reasonsBefore + 1);
        EXPECT_EQ(reasons.back(), c.reason);
    }
}

TEST_F(FileTransferProviderTest, DirectoryDownloadRaises68OnceWithTheItemsInOrder)
{
    const std::string top = (mSource.path() / "tree").string() + "/";
    ASSERT_EQ(hx::io::CreatePath(top + "s/", false), hx::NoError);
    WriteBytes(top + "a.txt", Pattern(5));
    WriteBytes(top + "b.txt", Pattern(7));
    WriteBytes(top + "s/f.txt", Pattern(9));
    varno::Handle block;
    ASSERT_EQ(mOffering->MountDirectoryBlock(top, "", varno::Handle(), block, nullptr), hx::NoError);
    ASSERT_EQ(mOfferingEvents.Count(events::kLocalBlockMounted), 1u);
    EXPECT_EQ(mOfferingEvents.Of(events::kLocalBlockMounted)[0].first, block);
    ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockOffered) == 10; }));
    std::vector<varno::Handle> offered;
    ASSERT_EQ(mOffering->GetAvailableBlocks(offered), hx::NoError);
    ASSERT_EQ(offered.size(), 5u);
    ASSERT_EQ(offered.front(), block);
    // The tree's own entries, as the offering side listed them.
    std::vector<varno::Handle> items;
    {
        hx::threading::BasicLock guard(mOffering->mClient.GetDomainLock());
        items = mOffering->mClient.m_uploads.front()->m_entries;
    }
    ASSERT_EQ(items.size(), 3u);

    EXPECT_EQ(mReceiving->StartBlockDownload(Slashed(mTarget), block, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kAvailableBlocks) == 1; }));
    Step(8);
    const std::vector<BlockEvent> ended = mReceivingEvents.Of(events::kAvailableBlocks);
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].signal, BlockEvent::List);
    EXPECT_EQ(ended[0].first, kFileConnection);
    EXPECT_EQ(ended[0].third, block);
    EXPECT_EQ(ended[0].items, items);
    EXPECT_EQ(ended[0].error, hx::NoError);
    EXPECT_FALSE(ended[0].wait);
    EXPECT_EQ(ended[0].thread, FileWorkerNumber());
}

TEST_F(FileTransferProviderTest, MountsKeepOrReplaceTheHandleAndFailuresRaiseNothing)
{
    WriteBytes(mSource.File("f"), Pattern(10));
    struct Case {
        varno::Handle given;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {varno::Handle(), true},
        {varno::Handle(0xFFFFFFFF, 5), true},
        {varno::Handle(5, 0xFFFFFFFF), true},
        {varno::Handle(0x1234, 0x5678), false},
    };
    for (const Case& c : cases) {
        varno::Handle block = c.given;
        mOfferingEvents.Take();
        ASSERT_EQ(mOffering->MountFileBlock(mSource.File("f"), "", varno::Handle(), block, nullptr), hx::NoError);
        if (c.replaced) {
            EXPECT_EQ(block.mWord0 >> 24, 0x07u);
            EXPECT_NE(block.mWord1, 0xFFFFFFFFu);
        } else {
            EXPECT_EQ(block, c.given);
        }
        const std::vector<BlockEvent> events = mOfferingEvents.Take();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].event, events::kLocalBlockMounted);
        EXPECT_EQ(events[0].first, block);
    }

    const std::string locked = (mSource.path() / "locked").string() + "/";
    ASSERT_EQ(hx::io::CreatePath(locked, false), hx::NoError);
    ::chmod(locked.c_str(), 0);
    const bool unreadable = ::access(locked.c_str(), R_OK) != 0;
    varno::Handle missing;
    EXPECT_NE(mOffering->MountFileBlock(mSource.File("none"), "", varno::Handle(), missing, nullptr), hx::NoError);
    if (unreadable) {
        varno::Handle directory;
        EXPECT_NE(mOffering->MountDirectoryBlock(locked, "", varno::Handle(), directory, nullptr), hx::NoError);
    }
    ::chmod(locked.c_str(), 0700);
    EXPECT_TRUE(mOfferingEvents.Events().empty());

    varno::Handle clip(1, 2);
    EXPECT_EQ(mOffering->MountClipboardBlock(clip), hx::vuror_WrongServiceType);
    EXPECT_EQ(clip, varno::Handle(1, 2));
    EXPECT_EQ(mOffering->ApplyDownloadedBlock(clip), hx::vuror_NotImplemented);
    ExpectNoBlockProperties(*mOffering);
    const varno::Handle never(0x07000009, 99);
    EXPECT_EQ(mOffering->UnmountBlock(never), hx::NoError);
    ASSERT_EQ(mOfferingEvents.Count(events::kLocalBlockWithdrawn), 1u);
    EXPECT_EQ(mOfferingEvents.Of(events::kLocalBlockWithdrawn)[0].first, never);
    EXPECT_EQ(mReceiving->CancelBlockDownload(never), hx::NoError);
    // A download of a block nobody offers is refused and ends at once.
    mReceivingEvents.Take();
    EXPECT_EQ(mReceiving->StartBlockDownload(mTarget.File("x"), never, nullptr), hx::hx_CouldNotReadFile);
    ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), never, hx::vuror_ObsoleteErrorCode);
    EXPECT_FALSE(service_layer::test::IsThere(mTarget.File("x")));
}

TEST_F(FileTransferProviderTest, BlockInfoOfLocalAndRemoteOffers)
{
    const std::string top = (mSource.path() / "dir").string() + "/";
    ASSERT_EQ(hx::io::CreatePath(top, false), hx::NoError);
    WriteBytes(top + "in.txt", Pattern(11));
    const varno::Handle parent(0x07000001, 77);
    varno::Handle directory;
    ASSERT_EQ(mOffering->MountDirectoryBlock(top, "", parent, directory, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockOffered) == 4; }));
    const varno::Handle file = OfferFile("one.bin", 1000000);

    varno::BlockInformation untouched;
    untouched.mDescription = "kept";
    untouched.mTrailingNumber = 5;
    untouched.mCreationTime = 9;
    untouched.mFirstHandle = varno::Handle(1, 1);
    varno::BlockInformation info = untouched;
    EXPECT_EQ(mReceiving->GetBlockInfo(varno::Handle(0x07000009, 99), info), hx::vuror_InvalidHandle);
    EXPECT_EQ(info, untouched);

    struct Case {
        const char* what;
        ServiceProviderForFileTransfer* side;
        varno::Handle block;
        uint32_t kind;
        uint32_t size;
        varno::Handle parent;
    };
    const std::vector<Case> cases = {
        {"local directory", mOffering.get(), directory, 2, 0, parent},
        {"remote directory", mReceiving.get(), directory, 2, 0, parent},
        {"local file", mOffering.get(), file, 1, 1000000, varno::Handle()},
        {"remote file", mReceiving.get(), file, 1, 1000000, varno::Handle()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        info = untouched;
        ASSERT_EQ(c.side->GetBlockInfo(c.block, info), hx::NoError);
        EXPECT_EQ(info.mKind, c.kind);
        if (c.kind == 1) {
            EXPECT_EQ(info.mSize, c.size);
        }
        EXPECT_EQ(info.mParentHandle, c.parent);
        EXPECT_EQ(info.mServiceType, 7u);
        EXPECT_EQ(info.mBlockHandle, c.block);
        EXPECT_EQ(info.mOwnerHandle, kViewerUser);
        EXPECT_EQ(info.mTransferred, 0u);
        EXPECT_EQ(info.mFirstHandle, varno::Handle());
        EXPECT_EQ(info.mCreationTime, 0u);
        EXPECT_EQ(info.mTrailingNumber, 0u);
        EXPECT_EQ(info.mDescription, "kept");
        EXPECT_FALSE(info.mName.empty());
    }

    EXPECT_EQ(mReceiving->StartBlockDownload(mTarget.File("one.bin"), file, nullptr), hx::NoError);
    uint32_t midway = 0;
    ASSERT_TRUE(PumpUntil([&] {
        info = untouched;
        if (mReceiving->GetBlockInfo(file, info) == hx::NoError && info.mTransferred > 0 &&
            info.mTransferred < 1000000) {
            midway = info.mTransferred;
        }
        return mReceivingEvents.Count(events::kDownloadEnded) == 2;
    }));
    EXPECT_GT(midway, 0u) << "a report while the segments come";
}

}  // namespace
}  // namespace al::test

// The clipboard providers of two members over the in-memory stack pair,
// both sides attached both ways, on the one pasteboard stand-in: the
// offering side's content is taken off the pasteboard before the other side
// applies its download, so what lands there came over the pair.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "BlockProviderTestSupport.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"
#include "ProviderPairTestSupport.h"
#include "runloop/RunLoopTimer.h"
#include "providers/ServiceProviderForClipboard.h"
#include "clipboard/mac_osx/Clipboard_MacOSX.h"
#include "threading/ThreadInfo.h"

namespace events = varno::events;

namespace al::test {
namespace {

using platform::pasteboard::Item;

constexpr varno::Handle kClipboardConnection{0x06000001, 4};

std::vector<uint8_t> NoiseBytes(size_t size)
{
    std::mt19937 random(7);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// The reasons the client gives for ended downloads.
struct ClipboardReasons : hx::delegate::comfort::CallBack {
    ~ClipboardReasons() { disconnect_all(); }
    void OnEnded(hx::ErrorID error, varno::Handle) { reasons.push_back(error); }
    std::vector<hx::ErrorID> reasons;
};

class ClipboardProviderTest : public ProviderPairTest {
protected:
    void SetUp() override
    {
        ResetPasteboard();
        ProviderPairTest::SetUp();
        mViewerHandles.SetOwnHandle(kViewerUser);
        mPartnerHandles.SetOwnHandle(kOtherUser);
        mOffering = std::make_unique<ServiceProviderForClipboard>(nullptr, mViewerHandles, varno::Handle());
        mReceiving = std::make_unique<ServiceProviderForClipboard>(nullptr, mPartnerHandles, varno::Handle());
        for (ServiceProviderForClipboard* provider : {mOffering.get(), mReceiving.get()}) {
            provider->InitEvents();
            provider->mConnectionHandle = kClipboardConnection;
        }
        mOfferingEvents.Listen(*mOffering);
        mReceivingEvents.Listen(*mReceiving);
        ASSERT_EQ(mOffering->AddPeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE), hx::NoError);
        ASSERT_EQ(mReceiving->AddPeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE),
                  hx::NoError);
        Tick(4);
        // The watches' first look, at once.
        platform::EventQueue::Main().RunUntilIdle();
    }
    void TearDown() override
    {
        mOffering->RemovePeerConnection(*mViewerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mReceiving->RemovePeerConnection(*mPartnerPeer, ServiceNodeInterface::SEND_AND_RECEIVE);
        mReceiving.reset();
        mOffering.reset();
        ProviderPairTest::TearDown();
        ResetPasteboard();
    }
    // Mounts what the pasteboard holds and waits for the peer's kRemoteBlockOffered.
    varno::Handle MountAndAnnounce()
    {
        varno::Handle block;
        EXPECT_EQ(mOffering->MountClipboardBlock(block), hx::NoError);
        EXPECT_TRUE(TickUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockOffered) == 2; }));
        return block;
    }

    std::unique_ptr<ServiceProviderForClipboard> mOffering;
    std::unique_ptr<ServiceProviderForClipboard> mReceiving;
    BlockEventLog mOfferingEvents;
    BlockEventLog mReceivingEvents;
};

TEST_F(ClipboardProviderTest, OfferedContentIsDownloadedAndApplied)
{
    const std::vector<uint8_t> text = {'s', 'h', 'a', 'r', 'e', 'd'};
    PasteText(text);
    const varno::Handle block = MountAndAnnounce();
    EXPECT_EQ(block.mWord0 >> 24, 0x07u);
    const std::vector<BlockEvent> mounted = mOfferingEvents.Of(events::kLocalBlockMounted);
    ASSERT_EQ(mounted.size(), 1u);
    EXPECT_EQ(mounted[0].signal, BlockEvent::Single);
    EXPECT_EQ(mounted[0].first, block);
    ExpectRemoteEvent(mReceivingEvents.Of(events::kRemoteBlockOffered), events::kRemoteBlockOffered, block,
                      kClipboardConnection);

    platform::pasteboard::Reset();
    EXPECT_EQ(mReceiving->StartBlockDownload("ignored", block, nullptr), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return mReceivingEvents.Count(events::kDownloadEnded) == 2; }));
    ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), block, hx::NoError);
    EXPECT_EQ(mReceiving->ApplyDownloadedBlock(block), hx::NoError);
    const std::vector<Item> pasted = platform::pasteboard::Contents(kPasteboardName);
    ASSERT_EQ(pasted.size(), 1u);
    ASSERT_EQ(pasted[0].size(), 1u);
    EXPECT_EQ(pasted[0][0].type, kPlainText);
    EXPECT_EQ(pasted[0][0].data, text);

    EXPECT_EQ(mOffering->UnmountBlock(block), hx::NoError);
    const std::vector<BlockEvent> withdrawn = mOfferingEvents.Of(events::kLocalBlockWithdrawn);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].first, block);
    ASSERT_TRUE(TickUntil([&] { return mReceivingEvents.Count(events::kRemoteBlockWithdrawn) == 2; }));
    ExpectRemoteEvent(mReceivingEvents.Of(events::kRemoteBlockWithdrawn), events::kRemoteBlockWithdrawn, block,
                      kClipboardConnection);
}

TEST_F(ClipboardProviderTest, CancelOrWithdrawalDuringADownloadEndsWith50)
{
    struct Case {
        const char* what;
        DownloadEnd end;
        hx::ErrorID reason;
    };
    ClipboardReasons client;
    mReceiving->mClient.m_clipboardContentDownloadEnded.connect(&client, &ClipboardReasons::OnEnded);
    for (const Case& c : {Case{"local cancel", DownloadEnd::Cancel, hx::dl_FileCanceled},
                          Case{"offer withdrawn", DownloadEnd::Withdraw, hx::dl_FileCanceledByPeer},
                          Case{"owner left", DownloadEnd::OwnerLeaves, hx::dl_FileCanceledByPeer}}) {
        client.reasons.clear();
        PasteText(NoiseBytes(600000));
        const varno::Handle block = MountAndAnnounce();
        mReceivingEvents.Take();
        EXPECT_EQ(mReceiving->StartBlockDownload("", block, nullptr), hx::NoError);
        Tick(1);
        EndDownload(c.end, *mReceiving, *mOffering, block, kViewerUser);
        if (c.end == DownloadEnd::OwnerLeaves) {
            EXPECT_EQ(mReceivingEvents.Count(events::kRemoteBlockWithdrawn), 2u);
            EXPECT_TRUE(mReceiving->mClient.EnumerateRemoteBlocks()->empty());
        }
        ASSERT_TRUE(TickUntil([&] { return mReceivingEvents.Count(events::kDownloadEnded) == 2; })) << c.what;
        ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), block, hx::vuror_ObsoleteErrorCode);
        EXPECT_EQ(client.reasons, std::vector<hx::ErrorID>{c.reason}) << c.what;
        mOffering->UnmountBlock(block);
        Tick(4);
    }
}

TEST_F(ClipboardProviderTest, AChangeByAnotherProgramRaises83OnTheMainLoop)
{
    PasteText({'x'});
    platform::runloop::AdvanceClock(service_layer::mac_osx::Clipboard_MacOSX::kWatchPeriod);
    platform::EventQueue::Main().RunUntilIdle();
    const std::vector<BlockEvent> changed = mOfferingEvents.Of(events::kLocalClipboardChanged);
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(changed[0].signal, BlockEvent::Single);
    EXPECT_EQ(changed[0].first, varno::Handle());
    EXPECT_EQ(changed[0].error, hx::NoError);
    EXPECT_EQ(changed[0].thread, hx::threading::GetCurrentThreadNumber());
}

TEST_F(ClipboardProviderTest, MountsAndOperationsThatDoNotApply)
{
    varno::Handle block(3, 4);
    EXPECT_EQ(mOffering->MountClipboardBlock(block), hx::vuror_ClipboardAccessFailed);
    EXPECT_EQ(block, varno::Handle());
    varno::Handle file(1, 2);
    EXPECT_EQ(mOffering->MountFileBlock("/tmp/x", "", varno::Handle(), file, nullptr), hx::vuror_WrongServiceType);
    EXPECT_EQ(mOffering->MountDirectoryBlock("/tmp", "", varno::Handle(), file, nullptr),
              hx::vuror_WrongServiceType);
    EXPECT_EQ(file, varno::Handle(1, 2));
    ExpectNoBlockProperties(*mOffering);
    EXPECT_TRUE(mOfferingEvents.Events().empty());

    const varno::Handle never(0x07000009, 99);
    EXPECT_EQ(mOffering->UnmountBlock(never), hx::NoError);
    const std::vector<BlockEvent> withdrawn = mOfferingEvents.Of(events::kLocalBlockWithdrawn);
    ASSERT_EQ(withdrawn.size(), 1u);
    EXPECT_EQ(withdrawn[0].first, never);
    EXPECT_EQ(mReceiving->CancelBlockDownload(never), hx::NoError);
    EXPECT_EQ(mReceiving->ApplyDownloadedBlock(never), hx::NoError);
    Tick(4);
    EXPECT_TRUE(mReceivingEvents.Events().empty());
    // A download of a block nobody offers is refused and ends at once.
    EXPECT_EQ(mReceiving->StartBlockDownload("", never, nullptr), hx::dl_ContentMismatch);
    ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), never, hx::vuror_ObsoleteErrorCode);
}

TEST_F(ClipboardProviderTest, BlockInfoOfOffersBeforeAndDuringADownload)
{
    const std::vector<uint8_t> content = NoiseBytes(600000);
    PasteText(content);
    const varno::Handle block = MountAndAnnounce();
    varno::BlockInformation untouched;
    untouched.mKind = 9;
    untouched.mDescription = "kept";
    untouched.mTrailingNumber = 5;
    untouched.mFirstHandle = varno::Handle(1, 1);
    untouched.mParentHandle = varno::Handle(2, 2);

    varno::BlockInformation info = untouched;
    EXPECT_EQ(mReceiving->GetBlockInfo(varno::Handle(0x07000009, 99), info), hx::vuror_InvalidHandle);
    EXPECT_EQ(info, untouched);

    for (ServiceProviderForClipboard* side : {mOffering.get(), mReceiving.get()}) {
        info = untouched;
        ASSERT_EQ(side->GetBlockInfo(block, info), hx::NoError);
        EXPECT_EQ(info.mServiceType, 5u);
        EXPECT_EQ(info.mName, "Clipboard-Content");
        EXPECT_EQ(info.mSize, content.size());
        EXPECT_EQ(info.mBlockHandle, block);
        EXPECT_EQ(info.mOwnerHandle, kViewerUser);
        EXPECT_EQ(info.mTransferred, 0u);
        EXPECT_EQ(info.mKind, 9u);
        EXPECT_EQ(info.mDescription, "kept");
        EXPECT_EQ(info.mTrailingNumber, 5u);
        EXPECT_EQ(info.mFirstHandle, varno::Handle(1, 1));
        EXPECT_EQ(info.mParentHandle, varno::Handle(2, 2));
    }

    EXPECT_EQ(mReceiving->StartBlockDownload("", block, nullptr), hx::NoError);
    uint32_t midway = 0;
    for (int i = 0; i < 200 && mReceivingEvents.Count(events::kDownloadEnded) == 0; ++i) {
        Tick();
        info = untouched;
        ASSERT_EQ(mReceiving->GetBlockInfo(block, info), hx::NoError);
        if (info.mTransferred > 0 && info.mTransferred < content.size()) {
            midway = info.mTransferred;
        }
    }
    EXPECT_GT(midway, 0u) << "a report while the segments come";
    ASSERT_TRUE(TickUntil([&] { return mReceivingEvents.Count(events::kDownloadEnded) == 2; }));
    ExpectDownloadEnded(mReceivingEvents.Of(events::kDownloadEnded), block, hx::NoError);

    std::vector<varno::Handle> blocks = {varno::Handle(5, 5)};
    EXPECT_EQ(mReceiving->GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_EQ(blocks, (std::vector<varno::Handle>{block}));
    varno::Handle own;
    PasteText({'l', 'o', 'c', 'a', 'l'});
    ASSERT_EQ(mReceiving->MountClipboardBlock(own), hx::NoError);
    EXPECT_EQ(mReceiving->GetAvailableBlocks(blocks), hx::NoError);
    EXPECT_EQ(blocks, (std::vector<varno::Handle>{own, block}));
}

}  // namespace
}  // namespace al::test

// Two session components over the in-memory pair: a file offered by one is
// downloaded by the other through the facade, and a clipboard block taken
// by one is applied by the other after the pasteboard changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "facade/EventIds.h"
#include "runloop/EventQueue.h"
#include "appkit/Pasteboard.h"
#include "providers/ServiceProviderForClipboard.h"
#include "TestSupport.h"

namespace events = varno::events;

namespace al::test {
namespace {

using varno::Handle;

class StandardInterfacePairTest : public ComponentPairTest {
protected:
    void SetUp() override
    {
        ComponentPairTest::SetUp();
        mB = MakeComponent(mPartnerStack);
        mA->GetHandleManager().SetOwnHandle(kViewerUser);
        mB->GetHandleManager().SetOwnHandle(kOtherUser);
    }
    // Both members open a block connection on a point of the type.
    void ConnectBoth(uint32_t type)
    {
        ASSERT_EQ(mA->BlockServices_StartConnectionToServicePoint(ServicePoint(type), mConnectionA), hx::NoError);
        ASSERT_EQ(mB->BlockServices_StartConnectionToServicePoint(ServicePoint(type), mConnectionB), hx::NoError);
        Step(4);
        platform::EventQueue::Main().RunUntilIdle();
    }

    Handle mConnectionA;
    Handle mConnectionB;
};

TEST_F(StandardInterfacePairTest, AFileOfferedByOneIsDownloadedByTheOther)
{
    ConnectBoth(7);
    hx::test::TempDir source;
    hx::test::TempDir target;
    std::string bytes(300000, '\0');
    std::mt19937 random(59);
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    const std::string offered = source.File("offered.bin");
    hx::test::WriteFile(offered, bytes);
    BlockEventLog events;
    events.Listen(mB->GetServiceFactory().GetFileTransferProvider());

    Handle block;
    ASSERT_EQ(mA->FileServices_MountLocalFile(mConnectionA, offered, Handle(), block, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return events.Count(events::kRemoteBlockOffered) == 2; }));
    // The block as B's provider announced it on its single-handle signal.
    const Handle announced = events.Of(events::kRemoteBlockOffered)[0].first;
    EXPECT_EQ(announced, block);

    const std::string landed = target.File("landed.bin");
    ASSERT_EQ(mB->FileServices_DownloadBlockToLocalFile(mConnectionB, announced, landed, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return events.Count(events::kDownloadEnded) == 2; }));
    EXPECT_EQ(events.Of(events::kDownloadEnded)[0].error, hx::NoError);
    const std::string sourceSum = hx::test::RunCommand("sha256sum < " + hx::test::ShellQuote(offered)).value_or("-");
    EXPECT_EQ(sourceSum.size(), 68u);
    EXPECT_EQ(hx::test::RunCommand("sha256sum < " + hx::test::ShellQuote(landed)).value_or("+"), sourceSum);
}

// A download that B started of A's offer and that has its first segments;
// what then ends it is the test's.
class PartnerGoesTest : public StandardInterfacePairTest {
protected:
    void StartHalfwayDownload()
    {
        ConnectBoth(7);
        hx::test::WriteFile(mSource.File("big.bin"), std::string(3000000, 'b'));
        mEvents.Listen(mB->GetServiceFactory().GetFileTransferProvider());
        ASSERT_EQ(mA->FileServices_MountLocalFile(mConnectionA, mSource.File("big.bin"), Handle(), mBlock, nullptr),
                  hx::NoError);
        ASSERT_TRUE(PumpUntil([&] { return mEvents.Count(events::kRemoteBlockOffered) == 2; }));
        ASSERT_EQ(mB->FileServices_DownloadBlockToLocalFile(mConnectionB, mBlock, mTarget.File("big.bin"), nullptr),
                  hx::NoError);
        al::BlockServiceProviderInterface& provider = mB->GetServiceFactory().GetFileTransferProvider();
        varno::BlockInformation info;
        ASSERT_TRUE(PumpUntil([&] { return provider.GetBlockInfo(mBlock, info) == hx::NoError && info.mTransferred > 0; }));
        ASSERT_LT(info.mTransferred, 3000000u);
        ASSERT_EQ(mEvents.Count(events::kDownloadEnded), 0u);
    }
    // The download ended with an error, the offer went, and nothing of the
    // file stayed in the target folder.
    void ExpectEndedWithoutAFile()
    {
        ASSERT_TRUE(PumpUntil([&] { return mEvents.Count(events::kDownloadEnded) == 2; }));
        for (const BlockEvent& e : mEvents.Of(events::kDownloadEnded)) {
            EXPECT_EQ(e.error, hx::vuror_ObsoleteErrorCode);
        }
        EXPECT_TRUE(PumpUntil([&] { return mEvents.Count(events::kRemoteBlockWithdrawn) == 2; }));
        std::vector<Handle> listed;
        EXPECT_EQ(mB->GetServiceFactory().GetFileTransferProvider().GetAvailableBlocks(listed), hx::NoError);
        EXPECT_TRUE(listed.empty());
        EXPECT_TRUE(std::filesystem::is_empty(mTarget.path()));
    }

    hx::test::TempDir mSource;
    hx::test::TempDir mTarget;
    BlockEventLog mEvents;
    Handle mBlock;
};

TEST_F(PartnerGoesTest, ADownloadEndsWhenItsOwnerLeaves)
{
    StartHalfwayDownload();
    Handle left = kViewerUser;
    varno::EventId userLeft = events::kUserLeft;
    hx::ErrorID none = hx::NoError;
    mB->OnSingleHandleEvent(left, userLeft, none);
    ExpectEndedWithoutAFile();
}

TEST_F(PartnerGoesTest, ADownloadEndsWhenTheConnectionIsLost)
{
    StartHalfwayDownload();
    mB->OnClose(hx::sl_ConnectionClosed, nullptr);
    ExpectEndedWithoutAFile();
}

TEST_F(StandardInterfacePairTest, AClipboardBlockAppliedByTheOtherPutsItsTextBack)
{
    ConnectBoth(5);
    BlockEventLog events;
    al::ServiceProviderForClipboard& receiving = *mB->GetServiceFactory().GetClipboardProvider();
    events.Listen(receiving);
    const std::vector<uint8_t> first = {'f', 'i', 'r', 's', 't', ' ', 'T'};
    const std::vector<uint8_t> later = {'l', 'a', 't', 'e', 'r', ' ', 'U'};
    PasteText(first);
    Handle block;
    ASSERT_EQ(mA->ClipboardService_MountLocalClipboard(mConnectionA, Handle(), block), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return events.Count(events::kRemoteBlockOffered) == 2; }));
    PasteText(later);
    platform::EventQueue::Main().RunUntilIdle();

    ASSERT_EQ(receiving.StartBlockDownload("ignored", block, nullptr), hx::NoError);
    ASSERT_TRUE(PumpUntil([&] { return events.Count(events::kDownloadEnded) == 2; }));
    ASSERT_EQ(mB->ClipboardService_ApplyClipboardData(mConnectionB, block), hx::NoError);
    const std::vector<platform::pasteboard::Item> pasted = platform::pasteboard::Contents(kPasteboardName);
    ASSERT_EQ(pasted.size(), 1u);
    ASSERT_EQ(pasted[0].size(), 1u);
    EXPECT_EQ(pasted[0][0].type, kPlainText);
    EXPECT_EQ(pasted[0][0].data, first);
}

}  // namespace
}  // namespace al::test

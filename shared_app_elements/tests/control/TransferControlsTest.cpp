#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogCapture.h"
#include "facade/EventIds.h"
#include "control/TransferControls.h"
#include "support/FakeFacade.h"

namespace events = varno::events;

namespace {

using hx::test::LogCapture;

const varno::Handle kServicePoint(0x04000001, 0x05000002);
const varno::Handle kConnection(0x06000001, 3);
const varno::Handle kBlock(0x07000001, 4);
const std::string kNoTransfer = "4294967295:4294967295";
const std::string kConnectionText = "100663297:3";

class TransferControlsTest : public ::testing::Test {
protected:
    TransferControlsTest() { mFacade.SetOutput("BlockServices_StartConnectionToServicePoint", kConnection); }

    std::vector<std::string> Calls()
    {
        std::vector<std::string> calls;
        for (const auto& call : mFacade.Calls()) {
            calls.push_back(call.operation + "(" + call.arguments + ")");
        }
        mFacade.ClearCalls();
        return calls;
    }

    shared_test::FakeFacade mFacade;
};

TEST_F(TransferControlsTest, RefusedAttachIsLoggedAndLeavesAFreshControlDetached)
{
    FileTransferControl control(mFacade);
    mFacade.SetResult("BlockServices_StartConnectionToServicePoint", hx::vuror_InvalidHandle);
    LogCapture log;
    EXPECT_FALSE(control.AttachToServicePoint(kServicePoint));
    EXPECT_FALSE(control.IsAttached());
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.last().find("Could not connect to block SP"), std::string::npos);
    EXPECT_EQ(log.levels()[0], hx::LogError);
}

TEST_F(TransferControlsTest, DetachKeepsTheOldConnectionHandle)
{
    FileTransferControl control(mFacade);
    EXPECT_EQ(control.Connection(), varno::Handle());
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    EXPECT_TRUE(control.IsAttached());
    EXPECT_EQ(control.Connection(), kConnection);
    ASSERT_TRUE(control.DetachFromServicePoint());
    EXPECT_FALSE(control.IsAttached());
    EXPECT_EQ(control.Connection(), kConnection);
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "BlockServices_StartConnectionToServicePoint(67108865:83886082,out)",
                           "BlockServices_CancelConnectionToServicePoint(" + kConnectionText + ")",
                       }));
}

TEST_F(TransferControlsTest, RefusedDetachIsLoggedAndStaysAttached)
{
    FileTransferControl control(mFacade);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    mFacade.SetResult("BlockServices_CancelConnectionToServicePoint", hx::vuror_InvalidHandle);
    LogCapture log;
    EXPECT_FALSE(control.DetachFromServicePoint());
    EXPECT_TRUE(control.IsAttached());
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.last().find("Could not detach from block SP"), std::string::npos);
}

TEST_F(TransferControlsTest, MountWithdrawsTheEarlierOfferFirst)
{
    ClipboardControl control(mFacade);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    Calls();
    mFacade.SetOutput("ClipboardService_MountLocalClipboard", kBlock);
    control.MountCurrentClipboard();
    EXPECT_EQ(Calls(), std::vector<std::string>{"ClipboardService_MountLocalClipboard(" + kConnectionText + "," +
                                                kNoTransfer + ",out)"});
    EXPECT_EQ(control.MountedBlock(), kBlock);
    control.MountCurrentClipboard();
    EXPECT_EQ(Calls(), (std::vector<std::string>{
                           "BlockServices_UnmountBlock(" + kConnectionText + ",117440513:4)",
                           "ClipboardService_MountLocalClipboard(" + kConnectionText + "," + kNoTransfer + ",out)",
                       }));
}

TEST_F(TransferControlsTest, RefusedMountIsLoggedWithTheErrorsName)
{
    ClipboardControl control(mFacade);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    mFacade.SetResult("ClipboardService_MountLocalClipboard", hx::vuror_InvalidHandle);
    LogCapture log;
    control.MountCurrentClipboard();
    ASSERT_EQ(log.Count(), 1u);
    EXPECT_NE(log.last().find("Error vuror_InvalidHandle mounting the clipboard"), std::string::npos);
    EXPECT_EQ(control.MountedBlock(), varno::Handle());
}

TEST_F(TransferControlsTest, ClipboardChangesFollowTheMountMode)
{
    ClipboardControl control(mFacade);
    // Before any session nothing is registered.
    EXPECT_FALSE(mFacade.IsRegistered(events::kLocalClipboardChanged));
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    EXPECT_TRUE(mFacade.IsRegistered(events::kLocalClipboardChanged));
    Calls();
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_TRUE(Calls().empty());
    control.mMountMode = 1;
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ClipboardService_MountLocalClipboard(" + kConnectionText + "," +
                                                kNoTransfer + ",out)"});
    control.mMountMode = 2;
    control.OnLocalClipboardChanged(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(TransferControlsTest, AfterDetachAClipboardChangeCallsNothing)
{
    ClipboardControl control(mFacade);
    mFacade.SetOutput("ClipboardService_MountLocalClipboard", kBlock);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    control.mMountMode = 1;
    control.MountCurrentClipboard();
    ASSERT_TRUE(control.DetachFromServicePoint());
    EXPECT_FALSE(mFacade.IsRegistered(events::kLocalClipboardChanged));
    EXPECT_EQ(control.MountedBlock(), varno::Handle());
    Calls();
    LogCapture log;
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    control.OnLocalClipboardChanged(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(log.Count(), 0u);

    // A later session registers again, and its first offer withdraws nothing.
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    EXPECT_TRUE(mFacade.IsRegistered(events::kLocalClipboardChanged));
    Calls();
    mFacade.RaiseSingleHandle(varno::Handle(), events::kLocalClipboardChanged, hx::NoError);
    EXPECT_EQ(Calls(), std::vector<std::string>{"ClipboardService_MountLocalClipboard(" + kConnectionText + "," +
                                                kNoTransfer + ",out)"});
}

TEST_F(TransferControlsTest, FilesAreOfferedOnTheConnection)
{
    FileTransferControl control(mFacade);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    Calls();
    mFacade.SetResult("FileServices_MountLocalFile", hx::vuror_InvalidHandle);
    LogCapture log;
    control.MountFile("/home/ann/a b.txt");
    control.MountDirectory("/home/ann/dir");
    EXPECT_EQ(Calls(),
              (std::vector<std::string>{
                  "FileServices_MountLocalFile(" + kConnectionText + ",/home/ann/a b.txt," + kNoTransfer + ",out,UserToken)",
                  "FileServices_MountLocalDirectory(" + kConnectionText + ",/home/ann/dir," + kNoTransfer + ",out,UserToken)",
              }));
    // A refused offer is not reported.
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(TransferControlsTest, DownloadItemHasNoEffect)
{
    FileTransferControl control(mFacade);
    ASSERT_TRUE(control.AttachToServicePoint(kServicePoint));
    Calls();
    LogCapture log;
    control.DownloadItem(kBlock, "/tmp/x");
    control.DownloadItem(varno::Handle(), "");
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(log.Count(), 0u);
    EXPECT_TRUE(control.IsAttached());
}

}  // namespace

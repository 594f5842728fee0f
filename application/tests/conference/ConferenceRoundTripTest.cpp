// Random calls of every kind between the client's command domain and the
// server's end joined directly, and the request packages read back by an
// independent Python reader of the payload forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ConferenceRandom.h"
#include "ConferenceTestPeers.h"
#include "ErrorID.h"
#include "support/LoopbackDomain.h"
#include "support/PythonRequestReader.h"
#include "support/TestSinks.h"

namespace {

using al::ConferenceCommandRMI;
using al::test::LineOf;
using al::test::RandomArguments;
using Joined = al::test::JoinedConference<sl::test::RecordingSink>;

// What the server reads of settings: the local password and the connection
// kind stay with the client.
varno::SessionSettings AsTravelled(varno::SessionSettings settings)
{
    settings.mLocalPassword.clear();
    settings.mConnectionKind = 0;
    return settings;
}

// Sends every request once with random arguments; the lines they should
// arrive as.
std::vector<std::string> SendAllRequests(al::test::RecordingClient& client, RandomArguments& r)
{
    using R = ConferenceCommandRMI;
    std::vector<std::string> lines;
    auto expect = [&](hx::ErrorID result, std::string line) {
        EXPECT_EQ(result, hx::NoError) << line;
        lines.push_back(std::move(line));
    };
    {
        const varno::SessionSettings settings = r.Settings();
        varno::UserInformation user;
        r.Fill(user);
        expect(client.DoEnterSessionRequest(settings, user),
               LineOf(R::kEnterSessionRequest, AsTravelled(settings), user));
    }
    const auto h = [&] { return r.Handle(); };
    varno::Handle a = h(), b = h(), c = h();
    uint32_t n = r.Number();
    bool f = r.Flag();
    std::string t = r.Text();
    expect(client.DoRegisterEventHandler(n, f), LineOf(R::kRegisterEventHandler, n, f));
    expect(client.DoQuerySessionInformation(), LineOf(R::kQuerySessionInformation));
    expect(client.DoCloseSession(), LineOf(R::kCloseSession));
    expect(client.DoCreateRoom(t, a, f), LineOf(R::kCreateRoom, t, a, f));
    expect(client.DoCloseRoom(b), LineOf(R::kCloseRoom, b));
    expect(client.DoQueryRoomInformation(c), LineOf(R::kQueryRoomInformation, c));
    expect(client.DoRegisterRoomEventHandler(a, n), LineOf(R::kRegisterRoomEventHandler, a, n));
    const uint32_t type = r.Number();
    expect(client.DoCreateServicePoint(a, t, type, b), LineOf(R::kCreateServicePoint, a, t, type, b));
    expect(client.DoCloseServicePoint(c), LineOf(R::kCloseServicePoint, c));
    expect(client.DoQueryServicePointInformation(a), LineOf(R::kQueryServicePointInformation, a));
    expect(client.DoRegisterServicePointEventHandler(b, n), LineOf(R::kRegisterServicePointEventHandler, b, n));
    expect(client.DoRequestTransferToServicePoint(a, b, c), LineOf(R::kRequestTransferToServicePoint, a, b, c));
    expect(client.DoRequestTransferFromServicePoint(c, b, a), LineOf(R::kRequestTransferFromServicePoint, c, b, a));
    expect(client.DoStartTransferConnection(b, c, !f), LineOf(R::kStartTransferConnection, b, c, !f));
    expect(client.DoNotStartTransfer(a), LineOf(R::kNotStartTransfer, a));
    expect(client.DoRequestCancelTransfer(c, a), LineOf(R::kRequestCancelTransfer, c, a));
    expect(client.DoCancelTransferConnection(b), LineOf(R::kCancelTransferConnection, b));
    expect(client.DoNotCancelTransfer(c), LineOf(R::kNotCancelTransfer, c));
    expect(client.DoDownloadBlock(a), LineOf(R::kDownloadBlock, a));
    expect(client.DoRemoveBlock(b), LineOf(R::kRemoveBlock, b));
    expect(client.DoQueryBlockInfo(c), LineOf(R::kQueryBlockInfo, c));
    expect(client.DoQueryAvailableBlocks(a), LineOf(R::kQueryAvailableBlocks, a));
    expect(client.DoQueryAllUsers(), LineOf(R::kQueryAllUsers));
    expect(client.DoQueryUserInformation(b), LineOf(R::kQueryUserInformation, b));
    const varno::MemoryBlock block = r.Block();
    expect(client.DoSendCustomMessage(c, block), LineOf(R::kSendCustomMessage, c, block));
    expect(client.DoDisconnectUser(a), LineOf(R::kDisconnectUser, a));
    return lines;
}

// Sends every answer once from the server's end.
std::vector<std::string> SendAllAnswers(al::test::ConferenceServerEnd& server, RandomArguments& r)
{
    using R = ConferenceCommandRMI;
    std::vector<std::string> lines;
    auto expect = [&](hx::ErrorID result, std::string line) {
        EXPECT_EQ(result, hx::NoError) << line;
        lines.push_back(std::move(line));
    };
    const varno::Handle a = r.Handle(), b = r.Handle(), c = r.Handle();
    const uint32_t event = r.Number(), type = r.Number();
    const hx::ErrorID error = static_cast<hx::ErrorID>(r.Number());
    expect(server.mEnterSessionAnswer.Update(-1, a, error), LineOf(R::kEnterSessionAnswer, a, error));
    expect(server.mSendSingleHandleEvent.Update(-1, b, event, error),
           LineOf(R::kSendSingleHandleEvent, b, event, error));
    expect(server.mSendDoubleHandleEvent.Update(-1, a, b, c, event, error),
           LineOf(R::kSendDoubleHandleEvent, a, b, c, event, error));
    const varno::SessionInformation session = r.Session();
    expect(server.mSendSessionInformation.Update(-1, session, event, error),
           LineOf(R::kSendSessionInformation, session, event, error));
    const varno::RoomInformation room = r.Room();
    expect(server.mSendRoomInformation.Update(-1, a, room, event, error),
           LineOf(R::kSendRoomInformation, a, room, event, error));
    expect(server.mSendServicePointType.Update(-1, c, type, event, error),
           LineOf(R::kSendServicePointType, c, type, event, error));
    const varno::ServicePointInformation point = r.ServicePoint();
    expect(server.mSendServicePointInformation.Update(-1, b, point, event, error),
           LineOf(R::kSendServicePointInformation, b, point, event, error));
    const varno::BlockInformation info = r.BlockInfo();
    expect(server.mSendBlockInfo.Update(-1, c, info, event, error), LineOf(R::kSendBlockInfo, c, info, event, error));
    const varno::HandleListWrapper blocks(r.Handles());
    expect(server.mSendAvailableBlocks.Update(-1, a, blocks, event, error),
           LineOf(R::kSendAvailableBlocks, a, blocks, event, error));
    const varno::HandleListWrapper users(r.Handles());
    expect(server.mSendAllUsers.Update(-1, users, event, error), LineOf(R::kSendAllUsers, users, event, error));
    varno::UserInformation user;
    r.Fill(user);
    expect(server.mSendUserInformation.Update(-1, b, user, event, error),
           LineOf(R::kSendUserInformation, b, user, event, error));
    const varno::MemoryBlock memory = r.Block();
    expect(server.mSendMemoryBlock.Update(-1, c, memory, event, error),
           LineOf(R::kSendMemoryBlock, c, memory, event, error));
    const bool flag = r.Flag();
    expect(server.mDoDisconnect.Update(-1, flag), LineOf(R::kDoDisconnect, flag));
    return lines;
}

std::vector<std::string> LinesOf(const al::test::CallLog& log)
{
    std::vector<std::string> lines;
    for (const al::test::Recorded& call : log.Calls()) {
        lines.push_back(call.line);
    }
    return lines;
}

TEST(ConferenceRoundTripTest, RandomRequestsArriveAsSent)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Joined link;
        ASSERT_TRUE(link.connected);
        RandomArguments r(seed);
        // sent before the lines are read: the order of a call's arguments is the compiler's
        const std::vector<std::string> sent = SendAllRequests(link.client, r);
        EXPECT_EQ(LinesOf(link.server.mRequests), sent);
        EXPECT_EQ(link.client.mAnswers.Count(), 0u);
    }
}

TEST(ConferenceRoundTripTest, RandomAnswersArriveAsSent)
{
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        Joined link;
        RandomArguments r(seed * 7919);
        const std::vector<std::string> sent = SendAllAnswers(link.server, r);
        EXPECT_EQ(LinesOf(link.client.mAnswers), sent);
        EXPECT_EQ(link.server.mRequests.Count(), 0u);
    }
}

TEST(ConferenceRoundTripTest, TheScriptAnswersTheEnterRequest)
{
    Joined link;
    link.server.mScript = [](al::test::ConferenceServerEnd& server, const al::test::Recorded& request) {
        if (request.number == ConferenceCommandRMI::kEnterSessionRequest) {
            server.mEnterSessionAnswer.Update(-1, varno::Handle(0x02000001, 5), hx::NoError);
        }
    };
    varno::UserInformation own;
    own.mUserName = "me";
    ASSERT_EQ(link.client.DoEnterSessionRequest(varno::SessionSettings(), own), hx::NoError);
    ASSERT_EQ(link.client.mAnswers.Count(), 1u);
    EXPECT_EQ(link.client.mAnswers.Calls()[0].handles[0], varno::Handle(0x02000001, 5));
    EXPECT_EQ(link.server.mRequests.Calls()[0].user->mUserName, "me");
}

TEST(ConferenceRoundTripTest, APythonReaderOfThePayloadTableReadsEveryRequest)
{
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<std::string> expected;
    for (uint32_t seed = 100; seed < 105; ++seed) {
        Joined link;
        RandomArguments r(seed);
        const std::vector<std::string> lines = SendAllRequests(link.client, r);
        expected.insert(expected.end(), lines.begin(), lines.end());
        const auto packages = link.wire.Packages();
        ASSERT_EQ(packages.size(), lines.size() + 1);
        for (size_t i = 1; i < packages.size(); ++i) {
            payloads.push_back(sl::test::Bytes(*packages[i]));
        }
    }
    const auto read = al::test::ReadWithPythonReader(payloads);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, expected);
}

}  // namespace

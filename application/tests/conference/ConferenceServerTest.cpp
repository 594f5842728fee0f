#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clipboard/ClipboardRMI.h"
#include "conference/ConferenceCommandRMI.h"
#include "ConferenceTestPeers.h"
#include "engine/EventIds.h"
#include "engine/StandardInterfaceServiceFactory.h"
#include "support/TestSinks.h"
#include "applicationsharing/WindowTreeClasses.h"
#include "replication/SerialScatterGather.h"
#include "ThreadTestSupport.h"
#include "replication/TransportProperties.h"
#include "stack/StackBuilds.h"
#include "stack/StackTestSupport.h"
#include "support/ConferenceServer.h"
#include "xmlservice/XmlServiceRMI.h"

namespace events = varno::events;

namespace conference_server_test {

using al::ConferenceCommandRMI;
using al::test::ConferenceServer;
using al::test::Recorded;
using varno::Handle;

constexpr auto kBound = std::chrono::milliseconds(15000);
const Handle kInvalid;
constexpr char kInitText[] = "--serverName \"loopback\"";

// A client of the protocol over its real stack: the command domain bound as
// the session component binds it, the answers recorded.
struct Client {
    Client() : stack(sl::Create_AUTH_TUNNEL_STACK_W_QOS()) { signals.Attach(*stack); }
    ~Client()
    {
        stack->Close(hx::sl_UserCancelsConnection);
        hx::test::WaitUntil([this] { return stack->IsClosed(); }, kBound);
        const uint16_t port = peer.mDomain.GetPort();
        stack->GetTopSourceConnector()->DisconnectAll(port);
        peer.mDomain.DisconnectAll(port);
        signals.disconnect_all();
        stack->DeleteThis();
    }

    // The answers of one call number, in arrival order.
    std::vector<Recorded> Answers(uint32_t number) const
    {
        std::vector<Recorded> found;
        for (const Recorded& r : peer.mAnswers.Calls()) {
            if (r.number == number) {
                found.push_back(r);
            }
        }
        return found;
    }
    // The single-handle events with the id.
    std::vector<Handle> Events(varno::EventId id) const
    {
        std::vector<Handle> found;
        for (const Recorded& r : Answers(ConferenceCommandRMI::kSendSingleHandleEvent)) {
            if (r.numbers.at(0) == id) {
                found.push_back(r.handles.at(0));
            }
        }
        return found;
    }
    // The double-handle events with the id, as their three handles.
    std::vector<std::vector<Handle>> DoubleEvents(varno::EventId id) const
    {
        std::vector<std::vector<Handle>> found;
        for (const Recorded& r : Answers(ConferenceCommandRMI::kSendDoubleHandleEvent)) {
            if (r.numbers.at(0) == id) {
                found.push_back(r.handles);
            }
        }
        return found;
    }

    sl::ControlConnector* stack;
    sl::test::SignalRecorder signals;
    al::test::RecordingClient peer;
    Handle handle;
};

class ConferenceServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ConferenceServer::Options options;
        options.initText = kInitText;
        options.probeFront = false;
        mServer = std::make_unique<ConferenceServer>(options, [this](const std::string& line) {
            std::lock_guard<std::mutex> guard(mLogLock);
            mLog.push_back(line);
        });
        ASSERT_TRUE(mServer->Start());
    }
    void TearDown() override
    {
        if (HasFailure()) {
            for (const std::string& line : Log()) {
                std::printf("%s\n", line.c_str());
            }
        }
        mClients.clear();
        mServer->Stop();
    }

    // Polls the server while waiting.
    bool WaitFor(const std::function<bool()>& condition)
    {
        return hx::test::WaitUntil(
            [&] {
                mServer->Poll();
                return condition();
            },
            kBound);
    }
    // Waits until every call queued so far is answered.
    void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            mServer->Poll();
            ASSERT_TRUE(mServer->OnWorkThread([](al::test::ConferenceSession&) {}));
        }
    }
    // Waits until the server has answered every call the client sent so
    // far: it answers each participant's calls in their order.
    void Barrier(Client& client)
    {
        const size_t before = client.Answers(ConferenceCommandRMI::kSendAllUsers).size();
        ASSERT_EQ(client.peer.DoQueryAllUsers(), hx::NoError);
        ASSERT_TRUE(WaitFor([&] { return client.Answers(ConferenceCommandRMI::kSendAllUsers).size() > before; }));
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> guard(mLogLock);
        return mLog;
    }
    size_t LogLines(const std::string& text)
    {
        size_t count = 0;
        for (const std::string& line : Log()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    Client& Connect(sl::CONNECTION_SETTINGS settings = sl::CONNECTION_SETTINGS())
    {
        if (settings.network_settings.target_port == 0) {
            settings = mServer->ClientSettings();
        }
        mClients.push_back(std::make_unique<Client>());
        Client& client = *mClients.back();
        const uint16_t port = client.peer.mDomain.GetPort();
        EXPECT_EQ(client.stack->GetTopSourceConnector()->ConnectSink(port, client.peer.mDomain), hx::NoError);
        EXPECT_EQ(client.stack->Connect(settings), hx::NoError);
        EXPECT_TRUE(WaitFor([&] { return client.stack->IsConnected() || client.stack->IsClosed(); }));
        if (client.stack->IsConnected()) {
            EXPECT_EQ(client.peer.mDomain.ConnectSink(port, *client.stack->GetTopSinkConnector()), hx::NoError);
        }
        return client;
    }
    // Connects and enters; the handle the server gave is kept.
    Client& Enter(const std::string& name, const std::string& password = "")
    {
        Client& client = Connect();
        varno::SessionSettings settings;
        settings.mSessionPassword = password;
        varno::UserInformation user;
        user.mUserName = name;
        EXPECT_EQ(client.peer.DoEnterSessionRequest(settings, user), hx::NoError);
        EXPECT_TRUE(WaitFor([&] { return !client.Answers(ConferenceCommandRMI::kEnterSessionAnswer).empty(); }));
        const auto answers = client.Answers(ConferenceCommandRMI::kEnterSessionAnswer);
        if (!answers.empty()) {
            client.handle = answers[0].handles.at(0);
        }
        return client;
    }
    // The last answer of a number once count of them arrived.
    Recorded Await(Client& client, uint32_t number, size_t count = 1)
    {
        EXPECT_TRUE(WaitFor([&] { return client.Answers(number).size() >= count; })) << number;
        const auto answers = client.Answers(number);
        return answers.empty() ? Recorded() : answers.back();
    }

    std::unique_ptr<ConferenceServer> mServer;
    std::vector<std::unique_ptr<Client>> mClients;
    std::mutex mLogLock;
    std::vector<std::string> mLog;
};

const Handle kRoom(0x03000001, 5);
const Handle kDesk(0x04000001, (1u << 24) | 6);
const Handle kTransfer(0x05000001, 7);
const Handle kSecondTransfer(0x05000002, 8);

TEST_F(ConferenceServerTest, EnteringGivesNumberedHandlesAnnouncesAndSendsTheServerText)
{
    Client& a = Enter("UserA");
    const Recorded answer = Await(a, ConferenceCommandRMI::kEnterSessionAnswer);
    EXPECT_EQ(answer.handles.at(0), Handle(0x01000001, 1));
    EXPECT_EQ(answer.numbers.at(0), 0u);
    const Recorded text = Await(a, ConferenceCommandRMI::kSendMemoryBlock);
    EXPECT_EQ(text.handles.at(0), kInvalid) << "only the server's own texts carry the invalid handle";
    EXPECT_EQ(text.numbers, (std::vector<uint32_t>{40, 0}));
    const varno::MemoryBlock& block = text.blocks.at(0);
    EXPECT_EQ(std::string(static_cast<const char*>(block.mData), block.mSize), kInitText);

    Client& b = Enter("UserB");
    EXPECT_EQ(b.handle, Handle(0x01000002, 2));
    EXPECT_TRUE(WaitFor([&] { return a.Events(events::kUserEntered).size() == 1; }));
    EXPECT_EQ(a.Events(events::kUserEntered), std::vector<Handle>{b.handle});
    EXPECT_TRUE(b.Events(events::kUserEntered).empty());

    // A second enter on one stack is refused and changes nothing.
    ASSERT_EQ(a.peer.DoEnterSessionRequest(varno::SessionSettings(), varno::UserInformation()), hx::NoError);
    const Recorded refused = Await(a, ConferenceCommandRMI::kEnterSessionAnswer, 2);
    EXPECT_EQ(refused.handles.at(0), kInvalid);
    EXPECT_EQ(refused.numbers.at(0), 1u);
    ASSERT_EQ(a.peer.DoQueryAllUsers(), hx::NoError);
    const Recorded users = Await(a, ConferenceCommandRMI::kSendAllUsers);
    EXPECT_EQ(users.lists.at(0), (std::vector<Handle>{a.handle, b.handle}));
    EXPECT_EQ(users.numbers, (std::vector<uint32_t>{30, 0}));
}

TEST_F(ConferenceServerTest, RoomsServicePointsAndUsersAreKeptAndReported)
{
    Client& a = Enter("UserA");
    Client& b = Enter("UserB");
    ASSERT_EQ(a.peer.DoCreateRoom("Meeting", kRoom, true), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return a.Events(events::kRoomCreated) == std::vector<Handle>{kRoom}; }));
    ASSERT_EQ(a.peer.DoCreateServicePoint(kRoom, "Desktop", 1, kDesk), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return a.Events(events::kServicePointCreated) == std::vector<Handle>{kDesk}; }));

    ASSERT_EQ(b.peer.DoQuerySessionInformation(), hx::NoError);
    const Recorded session = Await(b, ConferenceCommandRMI::kSendSessionInformation);
    ASSERT_TRUE(session.session);
    EXPECT_EQ(session.session->mSessionId, mServer->SessionId());
    EXPECT_EQ(session.session->mRooms, std::vector<Handle>{kRoom});
    EXPECT_EQ(session.numbers, (std::vector<uint32_t>{8, 0}));

    ASSERT_EQ(b.peer.DoQueryRoomInformation(kRoom), hx::NoError);
    const Recorded room = Await(b, ConferenceCommandRMI::kSendRoomInformation);
    ASSERT_TRUE(room.room);
    EXPECT_EQ(room.handles.at(0), kRoom);
    EXPECT_EQ(room.room->mServicePoints, std::vector<Handle>{kDesk});
    EXPECT_EQ(room.room->mRoom, kRoom);
    EXPECT_EQ(room.room->mName, "Meeting");
    EXPECT_TRUE(room.room->mFlag);
    EXPECT_EQ(room.numbers, (std::vector<uint32_t>{11, 0}));

    ASSERT_EQ(b.peer.DoQueryServicePointInformation(kDesk), hx::NoError);
    const Recorded point = Await(b, ConferenceCommandRMI::kSendServicePointInformation);
    ASSERT_TRUE(point.servicePoint);
    EXPECT_EQ(point.servicePoint->mFirstHandle, kRoom);
    EXPECT_EQ(point.servicePoint->mServicePoint, kDesk);
    EXPECT_EQ(point.servicePoint->mServiceType, 1u);
    EXPECT_EQ(point.servicePoint->mName, "Desktop");
    EXPECT_TRUE(point.servicePoint->mSendingUsers.empty());
    EXPECT_EQ(point.numbers, (std::vector<uint32_t>{16, 0}));

    ASSERT_EQ(b.peer.DoQueryUserInformation(a.handle), hx::NoError);
    const Recorded user = Await(b, ConferenceCommandRMI::kSendUserInformation);
    ASSERT_TRUE(user.user);
    EXPECT_EQ(user.user->mUserName, "UserA");
    EXPECT_EQ(user.user->mUserHandle, a.handle);
    EXPECT_EQ(user.numbers, (std::vector<uint32_t>{31, 0}));
}

// Bad requests: an error answer where the table names one, else dropped
// with one log line; the session stays as it was.
TEST_F(ConferenceServerTest, BadRequestsAreAnsweredWithErrorOneAndChangeNothing)
{
    Client& a = Enter("UserA");
    ASSERT_EQ(a.peer.DoCreateRoom("Meeting", kRoom, false), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return a.Events(events::kRoomCreated).size() == 1; }));
    const Handle unknownRoom(0x03000001, 99);
    const Handle unknownPoint(0x04000001, 99);
    struct Case {
        const char* what;
        std::function<hx::ErrorID()> send;
        uint32_t answer;
        varno::EventId id;
    };
    const std::vector<Case> cases = {
        {"room of the user kind", [&] { return a.peer.DoCreateRoom("x", Handle(0x01000001, 9), false); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kRoomCreated},
        {"room made twice", [&] { return a.peer.DoCreateRoom("again", kRoom, false); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kRoomCreated},
        {"room name of 1025 bytes",
         [&] { return a.peer.DoCreateRoom(std::string(1025, 'r'), Handle(0x03000001, 50), false); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kRoomCreated},
        {"service point in an unknown room", [&] { return a.peer.DoCreateServicePoint(unknownRoom, "p", 1, kDesk); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kServicePointCreated},
        {"service point of the room kind", [&] { return a.peer.DoCreateServicePoint(kRoom, "p", 1, unknownRoom); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kServicePointCreated},
        {"transfer on an unknown service point",
         [&] { return a.peer.DoStartTransferConnection(unknownPoint, kTransfer, true); },
         ConferenceCommandRMI::kSendSingleHandleEvent, events::kTransferEstablished},
        {"unknown room queried", [&] { return a.peer.DoQueryRoomInformation(unknownRoom); },
         ConferenceCommandRMI::kSendRoomInformation, 11},
        {"unknown service point queried", [&] { return a.peer.DoQueryServicePointInformation(unknownPoint); },
         ConferenceCommandRMI::kSendServicePointInformation, 16},
        {"unknown user queried", [&] { return a.peer.DoQueryUserInformation(Handle(0x01000009, 9)); },
         ConferenceCommandRMI::kSendUserInformation, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t before = a.Answers(c.answer).size();
        ASSERT_EQ(c.send(), hx::NoError);
        const Recorded answer = Await(a, c.answer, before + 1);
        EXPECT_EQ(answer.numbers.size() >= 2 ? answer.numbers[answer.numbers.size() - 2] : 0u, c.id);
        EXPECT_EQ(answer.numbers.back(), 1u) << "vuror_InvalidHandle";
        if (answer.room) {
            EXPECT_EQ(answer.room->mName, "");
        }
        if (answer.user) {
            EXPECT_EQ(answer.user->mUserName, "");
        }
    }
    // Those with no answer of their own: one log line each, nothing sent.
    const size_t answered = a.peer.mAnswers.Count();
    const size_t dropped = LogLines("conference-server drop");
    ASSERT_EQ(a.peer.DoRequestTransferToServicePoint(Handle(0x01000009, 9), kDesk, kTransfer), hx::NoError);
    ASSERT_EQ(a.peer.DoCancelTransferConnection(kTransfer), hx::NoError);
    ASSERT_EQ(a.peer.DoNotStartTransfer(kTransfer), hx::NoError);
    ASSERT_EQ(a.peer.DoSendCustomMessage(Handle(0x01000009, 9), varno::MemoryBlock("x", 1, "")), hx::NoError);
    ASSERT_EQ(a.peer.DoQueryBlockInfo(Handle(0x06000001, 1)), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return LogLines("conference-server drop") == dropped + 5; }));
    // Answered in order: once this answer is here, nothing else came.
    ASSERT_EQ(a.peer.DoQueryAllUsers(), hx::NoError);
    Await(a, ConferenceCommandRMI::kSendAllUsers);
    EXPECT_EQ(a.peer.mAnswers.Count(), answered + 1);

    ASSERT_EQ(a.peer.DoQuerySessionInformation(), hx::NoError);
    const Recorded session = Await(a, ConferenceCommandRMI::kSendSessionInformation);
    ASSERT_TRUE(session.session);
    EXPECT_EQ(session.session->mRooms, std::vector<Handle>{kRoom});
}

TEST_F(ConferenceServerTest, ARequestLeftUnansweredGetsNoAnswerAndOneLogLine)
{
    ASSERT_TRUE(mServer->OnWorkThread(
        [](al::test::ConferenceSession& session) { session.SetUnanswered({"QuerySessionInformation"}); }));
    Client& a = Enter("UserA");
    ASSERT_EQ(a.peer.DoQuerySessionInformation(), hx::NoError);
    Barrier(a);
    EXPECT_TRUE(a.Answers(ConferenceCommandRMI::kSendSessionInformation).empty());
    EXPECT_EQ(LogLines("conference-server leaves QuerySessionInformation of connection 1 unanswered"), 1u);
}

TEST_F(ConferenceServerTest, RequestsBeforeEnteringAreDropped)
{
    Client& a = Connect();
    ASSERT_EQ(a.peer.DoQueryAllUsers(), hx::NoError);
    ASSERT_EQ(a.peer.DoCreateRoom("Meeting", kRoom, false), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return LogLines("(not entered)") == 2; }));
    Settle();
    EXPECT_EQ(a.peer.mAnswers.Count(), 0u);
}

// A participant whose connection ended costs the server nothing more: his
// connection goes, and the others' session goes on.
TEST_F(ConferenceServerTest, AConnectionThatEndedIsFreed)
{
    Client& stays = Enter("UserA");
    for (uint32_t n = 2; n <= 4; ++n) {
        Client& leaves = Enter("User" + std::to_string(n));
        EXPECT_EQ(leaves.handle, Handle(0x01000000u | n, n));
        EXPECT_TRUE(WaitFor([&] { return mServer->Connections() == 2; })) << mServer->Connections();
        leaves.stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(WaitFor([&] { return stays.Events(events::kUserLeft).size() == n - 1; }));
        EXPECT_TRUE(WaitFor([&] { return mServer->Connections() == 1; })) << mServer->Connections();
    }
    Barrier(stays);
    const Recorded users = stays.Answers(ConferenceCommandRMI::kSendAllUsers).back();
    EXPECT_EQ(users.lists.at(0), std::vector<Handle>{stays.handle});
}

class ConferenceTransferTest : public ConferenceServerTest {
protected:
    void SetUp() override
    {
        ConferenceServerTest::SetUp();
        mA = &Enter("UserA");
        mB = &Enter("UserB");
        ASSERT_EQ(mA->peer.DoCreateRoom("Meeting", kRoom, false), hx::NoError);
        ASSERT_EQ(mA->peer.DoCreateServicePoint(kRoom, "Desktop", 1, kDesk), hx::NoError);
        ASSERT_TRUE(WaitFor([&] { return mA->Events(events::kServicePointCreated).size() == 1; }));
        for (varno::EventId id :
             {events::kTransferBegan, events::kTransferBegan2, events::kTransferEnded, events::kTransferEnded2}) {
            ASSERT_EQ(mB->peer.DoRegisterServicePointEventHandler(kDesk, id), hx::NoError);
        }
        Barrier(*mB);
    }
    Client* mA = nullptr;
    Client* mB = nullptr;
};

TEST_F(ConferenceTransferTest, RequestedTransferStartsIsReportedAndEndsOnCancel)
{
    ASSERT_EQ(mB->peer.DoRequestTransferToServicePoint(mA->handle, kDesk, kTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mA->DoubleEvents(events::kSendingRequested).size() == 1; }));
    EXPECT_EQ(mA->DoubleEvents(events::kSendingRequested).at(0), (std::vector<Handle>{mB->handle, kDesk, kTransfer}));

    ASSERT_EQ(mA->peer.DoStartTransferConnection(kDesk, kTransfer, true), hx::NoError);
    EXPECT_TRUE(WaitFor([&] {
        return mA->Events(events::kTransferEstablished).size() == 1 && mB->Events(events::kRequestAccepted).size() == 1;
    }));
    EXPECT_EQ(mA->Events(events::kTransferEstablished), std::vector<Handle>{kTransfer});
    EXPECT_EQ(mB->Events(events::kRequestAccepted), std::vector<Handle>{kTransfer});
    EXPECT_TRUE(WaitFor([&] { return mB->DoubleEvents(events::kTransferBegan).size() == 1; }));
    EXPECT_EQ(mB->DoubleEvents(events::kTransferBegan).at(0), (std::vector<Handle>{kDesk, kTransfer, mA->handle}));
    EXPECT_TRUE(mA->DoubleEvents(events::kTransferBegan).empty()) << "A did not register";

    ASSERT_EQ(mB->peer.DoQueryServicePointInformation(kDesk), hx::NoError);
    const Recorded point = Await(*mB, ConferenceCommandRMI::kSendServicePointInformation);
    ASSERT_TRUE(point.servicePoint);
    EXPECT_EQ(point.servicePoint->mSendingUsers, std::vector<Handle>{mA->handle});
    EXPECT_EQ(point.servicePoint->mSendingTransfers, std::vector<Handle>{kTransfer});
    EXPECT_TRUE(point.servicePoint->mReceivingUsers.empty());

    ASSERT_EQ(mB->peer.DoRequestCancelTransfer(mA->handle, kTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mA->Events(events::kTransferStopAsked) == std::vector<Handle>{kTransfer}; }));
    ASSERT_EQ(mA->peer.DoCancelTransferConnection(kTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] {
        return mB->DoubleEvents(events::kTransferEnded).size() == 1 && mB->Events(events::kRequestAccepted).size() == 2;
    }));
    EXPECT_EQ(mB->DoubleEvents(events::kTransferEnded).at(0), (std::vector<Handle>{kDesk, kTransfer, mA->handle}));
    EXPECT_TRUE(mB->DoubleEvents(events::kTransferEnded2).empty());
}

TEST_F(ConferenceTransferTest, RefusalsAnswerTwentyThreeToTheRequester)
{
    ASSERT_EQ(mB->peer.DoRequestTransferFromServicePoint(mA->handle, kDesk, kTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mA->DoubleEvents(events::kReceivingRequested).size() == 1; }));
    // Only the one asked may refuse.
    ASSERT_EQ(mB->peer.DoNotStartTransfer(kTransfer), hx::NoError);
    ASSERT_EQ(mA->peer.DoNotStartTransfer(kTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mB->Events(events::kRequestRefused) == std::vector<Handle>{kTransfer}; }));

    ASSERT_EQ(mA->peer.DoStartTransferConnection(kDesk, kSecondTransfer, false), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mB->DoubleEvents(events::kTransferBegan2).size() == 1; }));
    ASSERT_EQ(mB->peer.DoRequestCancelTransfer(mA->handle, kSecondTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mA->Events(events::kTransferStopAsked).size() == 1; }));
    ASSERT_EQ(mA->peer.DoNotCancelTransfer(kSecondTransfer), hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return mB->Events(events::kRequestRefused).size() == 2; }));
    EXPECT_EQ(mB->Events(events::kRequestRefused).back(), kSecondTransfer);
    Barrier(*mA);
    EXPECT_EQ(mA->Events(events::kRequestRefused).size(), 0u);
}

TEST_F(ConferenceTransferTest, BlockConnectionCountsAsBothEnds)
{
    const Handle block(0x06000001, 9);
    ASSERT_EQ(mA->peer.DoStartTransferConnection(kDesk, block, true), hx::NoError);
    EXPECT_TRUE(WaitFor([&] {
        return mB->DoubleEvents(events::kTransferBegan).size() == 1 &&
               mB->DoubleEvents(events::kTransferBegan2).size() == 1;
    }));
    ASSERT_EQ(mA->peer.DoCancelTransferConnection(block), hx::NoError);
    EXPECT_TRUE(WaitFor([&] {
        return mB->DoubleEvents(events::kTransferEnded).size() == 1 &&
               mB->DoubleEvents(events::kTransferEnded2).size() == 1;
    }));
}

TEST_F(ConferenceTransferTest, ClosedStackLeavesEndsItsTransfersAndRefusesRequestsWaitingForIt)
{
    Client& c = Enter("UserC");
    ASSERT_EQ(c.peer.DoRegisterServicePointEventHandler(kDesk, events::kTransferEnded2), hx::NoError);
    Barrier(c);
    ASSERT_EQ(mA->peer.DoStartTransferConnection(kDesk, kTransfer, true), hx::NoError);
    ASSERT_EQ(mA->peer.DoStartTransferConnection(kDesk, kSecondTransfer, false), hx::NoError);
    const Handle waiting(0x05000003, 10);
    ASSERT_EQ(mB->peer.DoRequestTransferToServicePoint(mA->handle, kDesk, waiting), hx::NoError);
    EXPECT_TRUE(WaitFor([&] {
        return mA->DoubleEvents(events::kSendingRequested).size() == 1 &&
               mB->DoubleEvents(events::kTransferBegan2).size() == 1;
    }));

    mA->stack->Close(hx::sl_UserCancelsConnection);
    EXPECT_TRUE(
        WaitFor([&] { return mB->Events(events::kUserLeft).size() == 1 && c.Events(events::kUserLeft).size() == 1; }));
    EXPECT_EQ(mB->Events(events::kUserLeft), std::vector<Handle>{mA->handle});
    EXPECT_EQ(c.Events(events::kUserLeft), std::vector<Handle>{mA->handle});
    EXPECT_TRUE(WaitFor([&] {
        return mB->DoubleEvents(events::kTransferEnded).size() == 1 &&
               mB->DoubleEvents(events::kTransferEnded2).size() == 1;
    }));
    EXPECT_EQ(mB->DoubleEvents(events::kTransferEnded).at(0), (std::vector<Handle>{kDesk, kTransfer, mA->handle}));
    EXPECT_EQ(mB->DoubleEvents(events::kTransferEnded2).at(0),
              (std::vector<Handle>{kDesk, kSecondTransfer, mA->handle}));
    EXPECT_TRUE(WaitFor([&] { return c.DoubleEvents(events::kTransferEnded2).size() == 1; }));
    EXPECT_TRUE(WaitFor([&] { return mB->Events(events::kRequestRefused) == std::vector<Handle>{waiting}; }));

    Barrier(*mB);
    const Recorded users = mB->Answers(ConferenceCommandRMI::kSendAllUsers).back();
    EXPECT_EQ(users.lists.at(0), (std::vector<Handle>{mB->handle, c.handle}));
    EXPECT_EQ(LogLines("n=33"), 2u) << "33 to B and C";
}

TEST_F(ConferenceServerTest, CustomMessagesCarryTheSenderAndForcedEndsReachTheirTargets)
{
    Client& a = Enter("UserA");
    Client& b = Enter("UserB");
    const std::string text = "--SessionId \"99999999\"";
    ASSERT_EQ(b.peer.DoSendCustomMessage(a.handle, varno::MemoryBlock(text.data(), static_cast<uint32_t>(text.size()),
                                                                      "note")),
              hx::NoError);
    EXPECT_TRUE(WaitFor([&] { return a.Answers(ConferenceCommandRMI::kSendMemoryBlock).size() == 2; }));
    const Recorded message = a.Answers(ConferenceCommandRMI::kSendMemoryBlock).back();
    EXPECT_EQ(message.handles.at(0), b.handle);
    EXPECT_EQ(message.numbers, (std::vector<uint32_t>{40, 0}));
    const varno::MemoryBlock& block = message.blocks.at(0);
    EXPECT_EQ(std::string(static_cast<const char*>(block.mData), block.mSize), text);
    EXPECT_EQ(block.mText, "note");

    ASSERT_EQ(a.peer.DoDisconnectUser(b.handle), hx::NoError);
    const Recorded forced = Await(b, ConferenceCommandRMI::kDoDisconnect);
    EXPECT_EQ(forced.flags, std::vector<bool>{true});
    EXPECT_TRUE(a.Answers(ConferenceCommandRMI::kDoDisconnect).empty());

    ASSERT_EQ(b.peer.DoCloseSession(), hx::NoError);
    const Recorded closedA = Await(a, ConferenceCommandRMI::kDoDisconnect);
    const Recorded closedB = Await(b, ConferenceCommandRMI::kDoDisconnect, 2);
    EXPECT_EQ(closedA.flags, std::vector<bool>{false});
    EXPECT_EQ(closedB.flags, std::vector<bool>{false});
}

// What one client's stack receives on a port, in order, with its level.
class PortRecorder : public sl::test::RecordingSink {};

TEST_F(ConferenceServerTest, RelayKeepsPortLevelAndOrderAndLeavesTheCommandPortAlone)
{
    Client& a = Enter("UserA");
    Client& b = Enter("UserB");
    Client& c = Connect();
    const uint16_t port = service_layer::ClipboardRMI::ClipboardRMI_fullId.mClassId & 0x3FFF;
    const std::vector<uint16_t> relayed = ConferenceServer::RelayedPorts();
    ASSERT_NE(std::find(relayed.begin(), relayed.end(), port), relayed.end());
    EXPECT_EQ(std::find(relayed.begin(), relayed.end(), uint16_t{0x2077}), relayed.end());

    sl::test::TestSource source;
    ASSERT_EQ(source.ConnectSink(port, *a.stack->GetTopSinkConnector()), hx::NoError);
    PortRecorder atB;
    PortRecorder atC;
    ASSERT_EQ(b.stack->GetTopSourceConnector()->ConnectSink(port, atB), hx::NoError);
    ASSERT_EQ(c.stack->GetTopSourceConnector()->ConnectSink(port, atC), hx::NoError);
    hx::smart_ptr::Ptr<sl::TransportProperties> high(new sl::TransportProperties(6));
    constexpr uint8_t kCount = 40;
    for (uint8_t i = 0; i < kCount; ++i) {
        auto package = sl::test::PackageOf({i, static_cast<uint8_t>(i * 3)});
        package->mClassId = port;
        if (i % 2 == 1) {
            package->mObjectProperties = high;
        }
        source.GetWriteEvent(port)(package);
    }
    EXPECT_TRUE(WaitFor([&] { return atB.Count() == kCount; }));
    const auto packages = atB.Packages();
    ASSERT_EQ(packages.size(), kCount);
    // Each level keeps its order; a package's level travels with it.
    std::vector<uint8_t> low;
    std::vector<uint8_t> raised;
    for (const auto& package : packages) {
        EXPECT_EQ(package->mClassId, port);
        uint8_t bytes[2] = {};
        ASSERT_TRUE(package->ReadBytes(bytes, 2));
        EXPECT_EQ(bytes[1], static_cast<uint8_t>(bytes[0] * 3));
        EXPECT_EQ(package->GetPriority(), bytes[0] % 2 == 1 ? 6 : 0) << int(bytes[0]);
        (bytes[0] % 2 == 1 ? raised : low).push_back(bytes[0]);
    }
    EXPECT_TRUE(std::is_sorted(low.begin(), low.end()));
    EXPECT_TRUE(std::is_sorted(raised.begin(), raised.end()));
    EXPECT_EQ(low.size() + raised.size(), kCount);
    Settle();
    EXPECT_EQ(atC.Count(), 0u) << "a connection that has not entered is in no session";
    EXPECT_EQ(b.Answers(ConferenceCommandRMI::kEnterSessionAnswer).size(), 1u) << "A's calls are not relayed";
    b.stack->GetTopSourceConnector()->DisconnectSink(port, atB);
    c.stack->GetTopSourceConnector()->DisconnectSink(port, atC);
    source.DisconnectAll(port);
}

TEST_F(ConferenceServerTest, ADomainConnectingLateGetsTheOthersFirstPackagesFirst)
{
    Client& a = Enter("UserA");
    const uint16_t clipboard = service_layer::ClipboardRMI::ClipboardRMI_fullId.mClassId & 0x3FFF;
    const uint16_t windows =
        service_layer::WindowTreeClasses::WindowManagerRMI_fullId.mClassId & sl::SerialScatterGather::kPortMask;
    sl::test::TestSource fromA;
    sl::test::TestSource fromB;
    PortRecorder atA;
    PortRecorder atB;
    for (uint16_t port : {clipboard, windows}) {
        ASSERT_EQ(fromA.ConnectSink(port, *a.stack->GetTopSinkConnector()), hx::NoError);
        ASSERT_EQ(a.stack->GetTopSourceConnector()->ConnectSink(port, atA), hx::NoError);
    }
    auto Send = [](sl::test::TestSource& source, uint16_t port, uint8_t tag, bool first) {
        auto package = sl::test::PackageOf({tag});
        package->mClassId = port;
        package->mFirstFlag = first;
        source.GetWriteEvent(port)(package);
    };
    // A's domains connect while nobody else listens; then a call on them.
    Send(fromA, clipboard, 1, true);
    Send(fromA, windows, 2, true);
    Send(fromA, clipboard, 3, false);
    Settle();
    Client& b = Enter("UserB");
    for (uint16_t port : {clipboard, windows}) {
        ASSERT_EQ(fromB.ConnectSink(port, *b.stack->GetTopSinkConnector()), hx::NoError);
        ASSERT_EQ(b.stack->GetTopSourceConnector()->ConnectSink(port, atB), hx::NoError);
    }
    Send(fromB, clipboard, 4, true);
    Send(fromB, windows, 5, true);
    ASSERT_TRUE(WaitFor([&] { return atB.Count() >= 1u; }));
    Send(fromA, clipboard, 6, false);
    ASSERT_TRUE(WaitFor([&] { return atB.Count() >= 2u && atA.Count() >= 2u; }));
    Settle();
    std::vector<uint8_t> seen;
    for (const auto& package : atB.Packages()) {
        uint8_t tag = 0;
        ASSERT_TRUE(package->ReadBytes(&tag, 1));
        seen.push_back(tag);
    }
    // A's clipboard numbering, not his window tree of then; his later call.
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 6}));
    EXPECT_TRUE(atB.Packages().front()->mFirstFlag);
    EXPECT_EQ(atA.Count(), 2u) << "B's own first packages reach A as they come";
    for (uint16_t port : {clipboard, windows}) {
        a.stack->GetTopSourceConnector()->DisconnectSink(port, atA);
        b.stack->GetTopSourceConnector()->DisconnectSink(port, atB);
        fromA.DisconnectAll(port);
        fromB.DisconnectAll(port);
    }
}

// A receiving XML transfer's domain sends nothing, so no first package of
// its own brings it the others' numbering: its transfer's start does, on
// either priority's service point, whoever started sending first.
TEST_F(ConferenceServerTest, AReceivingXmlTransferGetsTheOthersFirstPackagesFirst)
{
    Client& a = Enter("UserA");
    Client& b = Enter("UserB");
    const uint16_t xml =
        service_layer::XmlServiceRMI::XmlServiceRMI_fullId.mClassId & sl::SerialScatterGather::kPortMask;
    ASSERT_EQ(a.peer.DoCreateRoom("Meeting", kRoom, false), hx::NoError);
    struct Case {
        varno::ServiceTypeId type;
        Handle point;
        Handle sending;
        Handle receiving;
    };
    const Case cases[] = {
        {varno::VarnoServiceFactory::kXmlHighType, Handle(0x04000002, 11), Handle(0x05000011, 12),
         Handle(0x05000012, 13)},
        {varno::VarnoServiceFactory::kXmlLowType, Handle(0x04000003, 14), Handle(0x05000013, 15),
         Handle(0x05000014, 16)},
    };
    sl::test::TestSource fromA;
    ASSERT_EQ(fromA.ConnectSink(xml, *a.stack->GetTopSinkConnector()), hx::NoError);
    uint8_t tag = 0;
    auto Send = [&](bool first) {
        auto package = sl::test::PackageOf({++tag});
        package->mClassId = xml;
        package->mFirstFlag = first;
        fromA.GetWriteEvent(xml)(package);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(a.peer.DoCreateServicePoint(kRoom, "Xml", c.type, c.point), hx::NoError);
        ASSERT_EQ(a.peer.DoStartTransferConnection(c.point, c.sending, true), hx::NoError);
        // A's domain connects before B's: B's stack has passed A's first
        // package on, to whatever listened then.
        PortRecorder before;
        ASSERT_EQ(b.stack->GetTopSourceConnector()->ConnectSink(xml, before), hx::NoError);
        Send(true);
        const uint8_t first = tag;
        ASSERT_TRUE(WaitFor([&] { return before.Count() == 1u; }));
        b.stack->GetTopSourceConnector()->DisconnectSink(xml, before);
        PortRecorder atB;
        ASSERT_EQ(b.stack->GetTopSourceConnector()->ConnectSink(xml, atB), hx::NoError);
        ASSERT_EQ(b.peer.DoStartTransferConnection(c.point, c.receiving, false), hx::NoError);
        ASSERT_TRUE(WaitFor([&] {
            const std::vector<Handle> established = b.Events(events::kTransferEstablished);
            return std::find(established.begin(), established.end(), c.receiving) != established.end();
        }));
        Send(false);
        std::vector<uint8_t> seen;
        ASSERT_TRUE(WaitFor([&] {
            seen.clear();
            for (const auto& package : atB.Packages()) {
                uint8_t read = 0;
                package->PeekBytes(&read, 1);
                seen.push_back(read);
            }
            return !seen.empty() && seen.back() == tag;
        }));
        EXPECT_EQ(seen, (std::vector<uint8_t>{first, tag})) << "A's numbering, then his call";
        EXPECT_TRUE(atB.Packages().front()->mFirstFlag);
        b.stack->GetTopSourceConnector()->DisconnectSink(xml, atB);
    }
    fromA.DisconnectAll(xml);
}

// The password the joiner's key callback gives.
struct PasswordAnswer {
    std::string text;
    std::atomic<int> asked{0};
    static bool Answer(const std::string&, std::string& key, void* self)
    {
        auto* answer = static_cast<PasswordAnswer*>(self);
        ++answer->asked;
        key = answer->text;
        return true;
    }
};

TEST_F(ConferenceServerTest, CreatorsPasswordIsAskedOfLaterConnectionsAndThreeWrongOnesEnd)
{
    Enter("UserA", "Secret 1");
    Settle();
    EXPECT_EQ(LogLines("session password set"), 1u);
    for (const std::string& line : Log()) {
        EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
    }
    {
        PasswordAnswer wrong{"wrong"};
        sl::CONNECTION_SETTINGS settings = mServer->ClientSettings();
        settings.encryption_key_callback = &PasswordAnswer::Answer;
        settings.encryption_key_user = &wrong;
        Client& joiner = Connect(settings);
        // The connect's answer is signalled on the stack's own thread, which
        // may come after the stack reads as closed.
        const std::string refused = "connect " + std::to_string(hx::sl_WrongPassword);
        EXPECT_TRUE(WaitFor([&] {
            const std::vector<std::string> seen = joiner.signals.Seen();
            return joiner.stack->IsClosed() && std::find(seen.begin(), seen.end(), refused) != seen.end();
        })) << "the refused connect was not signalled";
        EXPECT_EQ(wrong.asked.load(), 3);
    }
    PasswordAnswer right{"Secret 1"};
    sl::CONNECTION_SETTINGS settings = mServer->ClientSettings();
    settings.encryption_key_callback = &PasswordAnswer::Answer;
    settings.encryption_key_user = &right;
    Client& joiner = Connect(settings);
    EXPECT_TRUE(joiner.stack->IsConnected());
}

// A port the user gave is tried once; servers started together on free
// ports each listen on a port of their own.
TEST(ConferenceServerStartTest, AGivenPortThatIsTakenFailsAndServersStartedTogetherGetPortsOfTheirOwn)
{
    std::mutex lock;
    std::vector<std::string> log;
    const auto write = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(lock);
        log.push_back(line);
    };
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ConferenceServer::Options given;
    given.port = ntohs(address.sin_port);
    given.probeFront = false;
    {
        ConferenceServer taken(given, write);
        EXPECT_FALSE(taken.Start());
    }
    ::close(holder);
    {
        std::lock_guard<std::mutex> guard(lock);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "conference-server: listening on 127.0.0.1:" + std::to_string(given.port) + " failed");
        log.clear();
    }
    constexpr size_t kServers = 4;
    std::vector<std::unique_ptr<ConferenceServer>> servers;
    for (size_t i = 0; i < kServers; ++i) {
        servers.push_back(std::make_unique<ConferenceServer>(ConferenceServer::Options(), write));
    }
    std::vector<std::thread> starts;
    std::atomic<size_t> started{0};
    for (auto& server : servers) {
        starts.emplace_back([&server, &started] { started += server->Start() ? 1 : 0; });
    }
    for (std::thread& start : starts) {
        start.join();
    }
    EXPECT_EQ(started.load(), kServers);
    std::vector<uint16_t> ports;
    for (auto& server : servers) {
        ports.push_back(server->Port());
    }
    std::sort(ports.begin(), ports.end());
    EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end());
    for (auto& server : servers) {
        server->Stop();
    }
}

TEST(ConferenceServerOptionsTest, CommandLinesAreReadOrRefusedWithAReason)
{
    struct Case {
        std::vector<std::string> arguments;
        bool good;
        uint16_t port;
        uint32_t silenceMs = 0;
    };
    const std::vector<Case> cases = {
        {{}, true, 0},
        {{"--port", "4711", "--session-id", "11223350", "--init-text", "x"}, true, 4711},
        {{"--port", "0"}, false, 0},
        {{"--port", "65536"}, false, 0},
        {{"--port", "12a"}, false, 0},
        {{"--port"}, false, 0},
        {{"--port", "1", "--port", "2"}, false, 0},
        {{"--address", "0.0.0.0"}, false, 0},
        {{"--unanswered", "EnterSessionRequest", "--unanswered", "QuerySessionInformation"}, true, 0},
        {{"--unanswered", "EnterSessionAnswer"}, false, 0},
        {{"--unanswered", "NoSuchCall"}, false, 0},
        {{"--silence-seconds", "5"}, true, 0, 5000},
        {{"--silence-seconds", "86400", "--port", "7"}, true, 7, 86400000},
        {{"--silence-seconds", "0"}, false, 0},
        {{"--silence-seconds", "86401"}, false, 0},
        {{"--silence-seconds", "99999999999"}, false, 0},
        {{"--silence-seconds", "-3"}, false, 0},
        {{"--silence-seconds", "5", "--silence-seconds", "6"}, false, 0},
    };
    for (const Case& c : cases) {
        al::test::ConferenceServerCommandLine line;
        std::string error;
        EXPECT_EQ(al::test::ParseConferenceServerCommandLine(c.arguments, line, error), c.good) << error;
        EXPECT_EQ(line.options.port, c.port);
        EXPECT_EQ(line.options.silenceMs, c.silenceMs);
        EXPECT_EQ(error.empty(), c.good);
        EXPECT_EQ(line.options.unanswered.size(), c.good && !c.arguments.empty() && c.arguments[0] == "--unanswered" ? 2u : 0u);
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_TRUE(ConferenceServer::NamesThisServer(ConferenceServer::RandomSessionId()));
    }
    EXPECT_TRUE(ConferenceServer::NamesThisServer("11223350"));
    EXPECT_FALSE(ConferenceServer::NamesThisServer("12345678"));
    EXPECT_FALSE(ConferenceServer::NamesThisServer("1122335a"));
}

}  // namespace conference_server_test

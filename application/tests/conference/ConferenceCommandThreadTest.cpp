// Two threads sending the same request while answers arrive on the
// client's delivery thread: every request keeps its own arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <thread>
#include <vector>

#include "ConferenceTestPeers.h"
#include "ErrorID.h"
#include "ThreadTestSupport.h"
#include "facade/UserInformation.h"
#include "reflection/Handle.h"
#include "replication/SinkConnector.h"

// An id the server chooses, which EventIds.h does not name; the component
// passes it on unnamed.
constexpr varno::EventId kServerChosenEvent = 50;

namespace {

// Hands what it receives on to another sink, as a protocol stack does: the
// domains never hold each other's lock while connecting.
class Relay : public sl::SinkConnector {
public:
    explicit Relay(sl::SinkConnector& target) : mTarget(target) {}
    ~Relay() override { disconnect_all(); }

    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
    void WriteEvent(Package& package) override { mTarget.WriteEvent(package); }

private:
    sl::SinkConnector& mTarget;
};

using al::ConferenceCommandRMI;
using hx::test::ServingThread;
using hx::test::WaitUntil;
using varno::Handle;

TEST(ConferenceCommandThreadTest, TwoThreadsSendTheSameRequestWhileAnswersArrive)
{
    constexpr uint32_t kEach = 200;
    ServingThread delivery;
    al::test::RecordingClient client;
    al::test::ConferenceServerEnd server;
    Relay toServer(server);
    Relay toClient(client.mDomain);
    const uint16_t port = client.mDomain.GetPort();
    ASSERT_EQ(client.mDomain.ConnectSink(port, toServer), hx::NoError);
    // The server's packages reach the client on the delivery thread, as a
    // stack hands them up.
    ASSERT_EQ(server.ConnectSink(port, toClient, delivery->GetThreadInfo()), hx::NoError);
    delivery.Run([] {});

    auto sender = [&](uint32_t word0) {
        for (uint32_t i = 0; i < kEach; ++i) {
            EXPECT_EQ(client.DoQueryUserInformation(Handle(word0, i)), hx::NoError);
        }
    };
    std::thread first(sender, 0x0A);
    std::thread second(sender, 0x0B);
    std::thread answers([&] {
        for (uint32_t i = 0; i < kEach; ++i) {
            varno::UserInformation user;
            user.mUserNumber = i;
            EXPECT_EQ(server.mSendUserInformation.Update(-1, Handle(0x0C, i), user, kServerChosenEvent, hx::NoError),
                      hx::NoError);
        }
    });
    first.join();
    second.join();
    answers.join();
    ASSERT_TRUE(WaitUntil([&] { return client.mAnswers.Count() == kEach; }));

    uint32_t next[2] = {0, 0};
    const std::vector<al::test::Recorded> requests = server.mRequests.Calls();
    ASSERT_EQ(requests.size(), 2 * kEach);
    for (const al::test::Recorded& request : requests) {
        ASSERT_EQ(request.number, ConferenceCommandRMI::kQueryUserInformation);
        ASSERT_EQ(request.handles.size(), 1u);
        const Handle h = request.handles[0];
        ASSERT_TRUE(h.mWord0 == 0x0A || h.mWord0 == 0x0B);
        EXPECT_EQ(h.mWord1, next[h.mWord0 - 0x0A]++);
    }
    const std::vector<al::test::Recorded> received = client.mAnswers.Calls();
    for (uint32_t i = 0; i < kEach; ++i) {
        EXPECT_EQ(received[i].handles[0], Handle(0x0C, i));
        EXPECT_EQ(received[i].user->mUserNumber, i);
    }
    server.DisconnectSink(port, toClient);
    client.mDomain.DisconnectSink(port, toServer);
    delivery.Run([] {});
}

}  // namespace

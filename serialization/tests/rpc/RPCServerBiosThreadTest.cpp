#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "rpc/RPCServerBios.h"
#include "rpc/RPC_Server.h"
#include "reflection/AdressLabel.h"
#include "reflection/XmlMessage.h"
#include "support/ReflectedObjects.h"
#include "support/ServerPeers.h"
#include "support/TestSinks.h"

namespace {

// The log's writer thread forwards lines while the server's own thread
// dispatches a peer's calls to the same object.
TEST(RPCServerBiosThreadTest, ForwardingRunsBesideDispatch)
{
    constexpr int kLines = 200;
    sl::test::TestServer server("node/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    sl::RPCServerBios& bios = *server->GetBios();
    bios.mBoundChannel = peer.mSinkId;

    std::thread writer([&bios] {
        for (int i = 0; i < kLines; ++i) {
            bios.SendWrite2Log(hx::LogWarning, "line " + std::to_string(i));
        }
    });
    for (int i = 0; i < kLines; ++i) {
        hx::smart_ptr::Ptr<sl::SerialScatterGather> package = sl::test::PacketFromText(
            "<Msg><Cmd ref=\"RpcServerBios\" foo=\"RequestHasType\"><Val type=\"xs:string\" val=\"X\"/></Cmd></Msg>");
        package->mSenderId = peer.mSinkId;
        server->WriteEvent(package);
    }
    writer.join();

    int lines = 0;
    int answers = 0;
    for (const sl::test::SentCall& call : sl::test::CallsTo(peer)) {
        lines += call.mMethod == "Write2Log" ? 1 : 0;
        answers += call.mMethod == "ResponseHasType" ? 1 : 0;
    }
    EXPECT_EQ(lines, kLines);
    EXPECT_EQ(answers, kLines);
    EXPECT_EQ(server->mSentMessages, 2u * kLines);
    bios.mBoundChannel = -2;
    server->DisconnectAll(0);
}

// Objects send on their own threads while the server is shut down on
// another: a send either goes out or is refused, and reads nothing that
// the shutdown changes unguarded.
TEST(RPCServerShutDownThreadTest, SendsBesideAShutDownAreRefusedOnceItBegins)
{
    sl::test::TestServer server("node/");
    sl::test::RecordingSink peer;
    server->ConnectSink(0, peer);
    sl::RPC_Server* raw = server.mServer;
    std::atomic<bool> refused{false};
    std::thread sender([raw, &refused, &peer] {
        sl::AdressLabel label;
        label.mDestination = peer.mSinkId;
        // Bounded: a shutdown that never refused would otherwise hang here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!refused.load() && std::chrono::steady_clock::now() < deadline) {
            sl::XmlMessage message;
            refused = !raw->TrySendMessage(label, message);
        }
    });
    raw->ShutDown();
    sender.join();
    EXPECT_TRUE(refused.load()) << "sends went on being taken after the shutdown";
    EXPECT_FALSE(raw->TrySendMessage(sl::AdressLabel(), *hx::smart_ptr::Ptr<sl::XmlMessage>(new sl::XmlMessage())));
}

}  // namespace

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "ThreadTestSupport.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "session/LayerVersions.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadPool.h"
#include "threading/Wait.h"

namespace local_connection_layer_test {

using sl::LocalConnection;
using sl::LocalConnectionLayer;
using sl::test::LocalTarget;
using sl::test::ProbedLayer;
using Strings = std::vector<std::string>;

using LocalConnectionLayerTest = sl::test::TwoEndsFixture;

TEST_F(LocalConnectionLayerTest, WriteOutsideConnectedIsRefusedWithoutACallback)
{
    ProbedLayer& listening = NewLayer();
    ProbedLayer& connecting = NewLayer();
    ProbedLayer& closed = NewLayer();
    ASSERT_EQ(listening.layer.Listen(LocalTarget("w", kHere), 0), hx::NoError);
    ASSERT_EQ(connecting.layer.Connect(LocalTarget("w", kHere)), hx::NoError);
    for (ProbedLayer* end : {&listening, &connecting, &closed}) {
        auto package = Packet("h", "d");
        EXPECT_EQ(end->layer.Write(package), hx::sl_ConnectionClosed);
        EXPECT_EQ(package->size(), 1u) << "nothing taken";
        EXPECT_TRUE(end->probe.Seen().empty());
    }
    EXPECT_EQ(here->GetPendingBytes(sl::PriorityLevel(0)), 0);
}

TEST_F(LocalConnectionLayerTest, ChannelNamesFollowTheRoleOfTheLayer)
{
    ProbedLayer& connecting = NewLayer();
    ASSERT_EQ(connecting.layer.Connect(LocalTarget("abc", kHere)), hx::NoError);
    const std::string pid = std::to_string(hx::threading::GetCurrentProcessID());
    EXPECT_EQ(connecting.layer.GetChannelName(), std::make_pair("abc%" + pid, std::string("abc")));
    ProbedLayer& listening = NewLayer();
    ASSERT_EQ(listening.layer.Listen(LocalTarget("abc", kHere), 0), hx::NoError);
    EXPECT_EQ(listening.layer.GetChannelName(), std::make_pair(std::string("abc"), std::string()));
}

TEST_F(LocalConnectionLayerTest, ASuccessfulListenMovesByAcceptModeAndReportsTheListenText)
{
    struct ModeCase {
        int mode;
        sl::State state;
    };
    for (const ModeCase& c : {ModeCase{0, sl::ACCEPTING}, ModeCase{1, sl::CONNECTING}, ModeCase{2, sl::ACCEPTING}}) {
        ProbedLayer& end = NewLayer();
        const std::string name = std::string("ab") + static_cast<char>('c' + c.mode);
        ASSERT_EQ(end.layer.Listen(LocalTarget(name, kHere), c.mode), hx::NoError);
        end.layer.OnListen(hx::NoError);
        EXPECT_EQ(end.layer.mState.load(), c.state) << c.mode;
        const std::string text = "--SessionId \"" + name + "\"";
        EXPECT_EQ(text.size(), 17u);
        EXPECT_EQ(end.probe.Seen(), Strings{"listen 0 " + text});
    }
}

TEST_F(LocalConnectionLayerTest, EachAcceptedPeerGetsItsOwnHandleAndAcceptTakesExactlyItsName)
{
    ProbedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(LocalTarget("abc", kHere), 0), hx::NoError);
    listener.layer.OnListen(hx::NoError);
    const size_t filed = LocalConnectionLayer::AcceptingSocketCount();
    listener.layer.OnAccept(hx::NoError, "abc%1", 1);
    listener.layer.OnAccept(hx::NoError, "abc%2", 2);
    const auto handles = listener.probe.Handles();
    ASSERT_EQ(handles.size(), 2u);
    EXPECT_NE(handles[0], handles[1]);
    EXPECT_EQ(LocalConnectionLayer::AcceptingSocketCount(), filed + 2);

    ProbedLayer& accepted = NewLayer();
    ASSERT_EQ(accepted.layer.Accept(LocalTarget("abc", kHere), handles[0]), hx::NoError);
    EXPECT_EQ(accepted.layer.GetChannelName(), std::make_pair(std::string("abc"), std::string("abc%1")));
    EXPECT_EQ(LocalConnectionLayer::AcceptingSocketCount(), filed + 1);
    ProbedLayer& again = NewLayer();
    EXPECT_EQ(again.layer.Accept(LocalTarget("abc", kHere), handles[0]), hx::sl_ConnectionClosed)
        << "a handle is taken once";
    ProbedLayer& second = NewLayer();
    ASSERT_EQ(second.layer.Accept(LocalTarget("abc", kHere), handles[1]), hx::NoError);
    EXPECT_EQ(LocalConnectionLayer::AcceptingSocketCount(), filed);
}

TEST_F(LocalConnectionLayerTest, CloseAndShutDownReportOnceByThePreviousState)
{
    ProbedLayer& end = NewLayer();
    ASSERT_EQ(end.layer.Connect(LocalTarget("abc", kHere)), hx::NoError);
    end.layer.Close(hx::sl_UserCancelsConnection);
    end.layer.Close(hx::sl_ConnectionClosed);
    EXPECT_EQ(end.layer.mState.load(), sl::CLOSING);
    EXPECT_TRUE(end.probe.Seen().empty()) << "the end is heard only from the shut-down";
    end.layer.ShutDown();
    end.layer.ShutDown();
    EXPECT_EQ(end.probe.Seen(), Strings{"connect " + std::to_string(hx::sl_UserCancelsConnection)});
    EXPECT_EQ(end.layer.mState.load(), sl::CLOSED);
    EXPECT_EQ(end.layer.GetChannelName(), std::make_pair(std::string(), std::string()));

    struct ShutDownCase {
        sl::State before;
        std::string report;
    };
    const ShutDownCase cases[] = {
        {sl::LISTENING, "listen 5 "},
        {sl::ACCEPTING, "accept 5"},
        {sl::CONNECTED, "close 5"},
    };
    for (const ShutDownCase& c : cases) {
        ProbedLayer& layer = NewLayer();
        layer.layer.SetState(c.before);
        layer.layer.Close(hx::ErrorID(5));
        layer.layer.ShutDown();
        EXPECT_EQ(layer.probe.Seen(), Strings{c.report}) << c.before;
    }
    EXPECT_EQ(NewLayer().probe.Handles().size(), 0u);
}

// A close before the channel is up, even a Close(0), is never heard as
// success: the stack would take the channel for connected or listening.
TEST_F(LocalConnectionLayerTest, ACloseWithoutErrorBeforeTheChannelIsUpReportsConnectionClosed)
{
    struct ShutDownCase {
        sl::State before;
        std::string report;
    };
    const std::string closed = std::to_string(hx::sl_ConnectionClosed);
    const ShutDownCase cases[] = {
        {sl::LISTENING, "listen " + closed + " "},
        {sl::ACCEPTING, "accept " + closed},
        {sl::CONNECTING, "connect " + closed},
        {sl::CONNECTED, "close 0"},
    };
    for (const ShutDownCase& c : cases) {
        ProbedLayer& layer = NewLayer();
        layer.layer.SetState(c.before);
        layer.layer.Close(hx::NoError);
        layer.layer.ShutDown();
        EXPECT_EQ(layer.probe.Seen(), Strings{c.report}) << c.before;
        EXPECT_EQ(layer.layer.mState.load(), sl::CLOSED) << c.before;
    }
}

// Without an area no worker would ever answer a request.
TEST_F(LocalConnectionLayerTest, ALocalConnectionWithoutAnAreaIsRefusedAtOnce)
{
    ProbedLayer& listener = NewLayer();
    ASSERT_EQ(listener.layer.Listen(LocalTarget("abc", kThere), 0), hx::NoError);
    listener.layer.OnListen(hx::NoError);
    listener.layer.OnAccept(hx::NoError, "abc%1", 1);
    ASSERT_EQ(listener.probe.Handles().size(), 1u);

    here = nullptr;
    there = nullptr;
    LocalConnection::Exit();
    ASSERT_FALSE(LocalConnection::CreateOver(kHere, nullptr, false)->HasArea());
    const std::function<hx::ErrorID(ProbedLayer&)> requests[] = {
        [](ProbedLayer& end) { return end.layer.Listen(LocalTarget("abc", kHere), 0); },
        [](ProbedLayer& end) { return end.layer.Connect(LocalTarget("abc", kHere)); },
        [&](ProbedLayer& end) { return end.layer.Accept(LocalTarget("abc", kHere), listener.probe.Handles()[0]); },
    };
    for (const auto& request : requests) {
        ProbedLayer& end = NewLayer();
        hx::test::LogCapture log;
        EXPECT_EQ(request(end), hx::hx_CouldNotCreateFile);
        EXPECT_EQ(log.count(), 1);
        EXPECT_EQ(end.layer.mState.load(), sl::CLOSED);
        EXPECT_EQ(end.layer.GetChannelName(), std::make_pair(std::string(), std::string()));
        EXPECT_FALSE(end.layer.GetLocalConnection()) << "left unbound";
        EXPECT_TRUE(end.probe.Seen().empty());
    }
    listener.layer.ShutDown();
}

TEST_F(LocalConnectionLayerTest, ATypeWithoutALocalConnectionLeavesTheLayerAsItWas)
{
    ProbedLayer& end = NewLayer();
    EXPECT_EQ(end.layer.Connect(LocalTarget("abc", sl::CONNECTION_SETTINGS::INTERNET_CONNECTION)),
              hx::hx_CouldNotCreateFile);
    EXPECT_EQ(end.layer.mState.load(), sl::CLOSED);
    EXPECT_EQ(end.layer.GetChannelName(), std::make_pair(std::string(), std::string()));
}

TEST_F(LocalConnectionLayerTest, ABoundLayerKeepsItsFirstLocalConnection)
{
    ProbedLayer& end = NewLayer();
    ASSERT_EQ(end.layer.Listen(LocalTarget("abc", kHere), 0), hx::NoError);
    here->Close(&end.layer, hx::NoError);
    ASSERT_EQ(end.layer.Listen(LocalTarget("abc", kThere), 0), hx::NoError);
    EXPECT_EQ(end.layer.GetLocalConnection(), here);
}

TEST_F(LocalConnectionLayerTest, EnumerateAndTheStateDumpDescribeTheLayer)
{
    ProbedLayer& end = NewLayer();
    sl::ClassVersionList own;
    sl::ClassVersionList upper;
    end.layer.Enumerate(own, upper);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own[0].mClassId, 0x0F4A);
    EXPECT_EQ(own[0].GetVersion(), "1.4");
    EXPECT_EQ(own[0].GetCompatibleVersion(), "1.3");
    EXPECT_EQ(own[0].mType, sl::ClassVersion::PROTOCOL_LAYER);
    EXPECT_TRUE(upper.empty());
    std::ostringstream out;
    out << end.layer;
    const std::string text = out.str();
    EXPECT_EQ(text.rfind("\n IsClosed() == 1\n IsListening() == 0\n IsConnecting() == 0\n IsConnected() == 0"
                         "\n hx::Min time out: 50, last error: ",
                         0),
              0u)
        << text;
}

TEST(LocalConnectionLayerEndTest, AConnectionLetGoOnItsWorkerWhileThePoolEndsIsStillReleased)
{
    // The layer holds the connection's last reference and goes on the
    // connection's worker, which hands that reference to the pool.
    constexpr auto kType = sl::test::TwoEndsFixture::kHere;
    sl::LocalConnection::Exit();
    const std::string name = sl::test::NewAreaName();
    const auto area = hx::io::SharedMemory2::Create(name.c_str(), sl::test::kAreaSize, 6);
    ASSERT_TRUE(area);
    auto* probed = new ProbedLayer;
    sl::LocalConnection* worker = nullptr;
    {
        const auto connection = sl::LocalConnection::CreateOver(kType, area, true);
        worker = connection.get();
        ASSERT_EQ(probed->layer.LayerInit(LocalTarget(name, kType)), hx::NoError);
    }
    sl::LocalConnection::Exit();
    ASSERT_EQ(area->GetRefCount(), 2);
    ASSERT_TRUE(hx::test::EndThreadPoolWhile([] { hx::threading::ThreadPool::ReleaseSingleton(); },
                                             [&] {
                                                 hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(
                                                     new hx::threading::CountableEvent);
                                                 done->IncrementTicks(1);
                                                 worker->ScheduleOperation(hx::test::Op([probed] { delete probed; }),
                                                                           done);
                                                 EXPECT_EQ(hx::threading::WaitForObject(done, hx::test::kBoundMs),
                                                           hx::threading::EVENT_OBJECT);
                                             }));
    EXPECT_EQ(area->GetRefCount(), 1) << "the connection is gone";
}

}  // namespace local_connection_layer_test

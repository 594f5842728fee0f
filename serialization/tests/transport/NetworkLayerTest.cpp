#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include "LogCapture.h"
#include "socket/DirectLayerTestSupport.h"
#include "socket/HTTPTunnelLayer.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SSLTcpIpDirectLayer_w_Select.h"
#include "socket/SocketTransport.h"
#include "stack/BottomStack.h"
#include "support/TunnelFixture.h"
#include "threading/Wait.h"
#include "transport/ConnectionSettingsManager.h"
#include "transport/NetworkLayer.h"
#include "support/OutsideService.h"

namespace network_layer_test {

using sl::NETWORK_SETTINGS;
using sl::test::LayerProbe;
using sl::test::SquidProxy;
using Strings = std::vector<std::string>;
using Stack = sl::BottomStack<sl::NetworkLayer>;

using LockedNetworkLayer = sl::test::WithStackLocks<sl::NetworkLayer>;

class NetworkLayerTest : public sl::test::TunnelFixture {
public:
    void TearDown() override
    {
        CloseLayers();
        layers.clear();
        TunnelFixture::TearDown();
    }
    void CloseLayers()
    {
        for (auto& locked : layers) {
            locked->layer.Close(hx::sl_UserCancelsConnection);
        }
        EXPECT_TRUE(TickUntil([this] {
            for (auto& locked : layers) {
                auto* transport = static_cast<sl::SocketTransport*>(locked->layer.GetTransport());
                if (transport && transport->GetState() != sl::CLOSED) {
                    return false;
                }
            }
            return true;
        }));
    }

    LockedNetworkLayer& NewNetworkLayer()
    {
        layers.push_back(std::make_unique<LockedNetworkLayer>());
        return *layers.back();
    }
    sl::CONNECTION_SETTINGS Verified(NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access)
    {
        sl::CONNECTION_SETTINGS settings = Way(access);
        settings.network_settings.verified = true;
        return settings;
    }

    std::vector<std::unique_ptr<LockedNetworkLayer>> layers;
};

TEST_F(NetworkLayerTest, VerifiedSettingsMakeTheTransportTheirAccessTypeNames)
{
    struct Case {
        NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
        const std::type_info& transport;
    };
    const Case cases[] = {
        {NETWORK_SETTINGS::DIRECT_CONNECTION, typeid(sl::TcpIpDirectLayer_ot)},
        {NETWORK_SETTINGS::DIRECT_PORT_443, typeid(sl::RelayTunnelLayer)},
        {NETWORK_SETTINGS::DIRECT_PORT_80, typeid(sl::RelayTunnelLayer)},
    };
    for (const Case& c : cases) {
        LockedNetworkLayer& locked = NewNetworkLayer();
        ASSERT_EQ(locked.layer.Connect(Verified(c.access)), hx::NoError) << c.access;
        ASSERT_NE(locked.layer.GetTransport(), nullptr) << c.access;
        const sl::NetworkLayerInterface& transport = *locked.layer.GetTransport();
        EXPECT_EQ(typeid(transport), c.transport) << c.access;
        ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); })) << c.access;
        EXPECT_EQ(locked.probe.Seen(), Strings{"connect 0"}) << c.access;

        // Reads and writes go to the transport, and back through the handlers.
        Package package = MakePackage("ping");
        ASSERT_EQ(locked.layer.Write(package), hx::NoError);
        sl::SerialScatterGather in;
        bool done = false;
        ASSERT_EQ(locked.layer.Read(4, in, &done), hx::NoError);
        EXPECT_TRUE(done || TickUntil([&] { return locked.probe.Received() == "ping"; })) << c.access;
        EXPECT_EQ(locked.layer.GetScheduledBytes(), 0u);
        // The echo serves one connection at a time.
        locked.layer.Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([&] { return locked.probe.Saw("close 131274"); })) << c.access;
    }
}

// A stack connects its one network layer again for every session: what
// the layer holds stays what two connects take. A stack connects under its
// own locks, and a transport's end waits for its socket poller, whose pass
// takes the poller's lock before the stack's: then the retired transports
// wait for a free without the locks.
TEST_F(NetworkLayerTest, ALayerThatConnectsAgainAndAgainHoldsTwoTransports)
{
    for (const bool underLocks : {false, true}) {
        SCOPED_TRACE(underLocks ? "under the stack's locks" : "without locks");
        LockedNetworkLayer& locked = NewNetworkLayer();
        const auto count = [&](const std::string& text) {
            const Strings seen = locked.probe.Seen();
            return static_cast<int>(std::count(seen.begin(), seen.end(), text));
        };
        for (int round = 1; round <= 6; ++round) {
            {
                // in the stack's order
                std::optional<hx::threading::BasicLock<>> read;
                std::optional<hx::threading::BasicLock<>> write;
                std::optional<hx::threading::BasicLock<>> control;
                if (underLocks) {
                    read.emplace(&locked.read);
                    write.emplace(&locked.write);
                    control.emplace(&locked.control);
                }
                ASSERT_EQ(locked.layer.Connect(Verified(NETWORK_SETTINGS::DIRECT_CONNECTION)), hx::NoError);
            }
            ASSERT_TRUE(TickUntil([&] { return count("connect 0") == round; })) << round;
            EXPECT_EQ(locked.layer.HeldTransports(), static_cast<size_t>(std::min(round, 2))) << round;
            EXPECT_EQ(locked.layer.EndedTransports(), static_cast<size_t>(underLocks ? std::max(round - 2, 0) : 0))
                << round;
            locked.layer.Close(hx::sl_UserCancelsConnection);
            ASSERT_TRUE(TickUntil([&] { return count("close 131274") == round; })) << round;
        }
        locked.layer.FreeEndedTransports();
        EXPECT_EQ(locked.layer.EndedTransports(), 0u);
    }
}

TEST_F(NetworkLayerTest, VerifiedSettingsWithoutATransportFailAtOnce)
{
    for (const auto access : {NETWORK_SETTINGS::PROXY_HTTP_GET, NETWORK_SETTINGS::ACCESS_UNKNOWN,
                              static_cast<NETWORK_SETTINGS::NETWORK_ACCESS_TYPE>(9)}) {
        LockedNetworkLayer& locked = NewNetworkLayer();
        EXPECT_EQ(locked.layer.Connect(Verified(access)), hx::sl_UnknownNetworkProperties) << access;
        EXPECT_EQ(locked.layer.GetTransport(), nullptr) << access;
        Tick();
        EXPECT_TRUE(locked.probe.Seen().empty()) << access;
        sl::SerialScatterGather in;
        Package package = MakePackage("x");
        EXPECT_EQ(locked.layer.Write(package), hx::sl_ConnectionClosed);
        EXPECT_EQ(locked.layer.Read(1, in, nullptr), hx::sl_ConnectionClosed);
    }
}

TEST_F(NetworkLayerTest, TransportSettingsThatCannotStartFailTheConnect)
{
    LockedNetworkLayer& locked = NewNetworkLayer();
    sl::CONNECTION_SETTINGS settings = Verified(NETWORK_SETTINGS::DIRECT_PORT_80);
    settings.network_settings.tunnel_gw_address = "";
    EXPECT_EQ(locked.layer.Connect(settings), hx::NoError);
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 131285"});
}

TEST_F(NetworkLayerTest, HandlersReachTheTransportWhenItIsMadeAndWhenTheyChange)
{
    LockedNetworkLayer& locked = NewNetworkLayer();
    sl::LayerCallBacks callbacks = locked.probe.CallBacks();
    // Never called by the network layer.
    callbacks.mOnGetProperties = [](std::string&, void*) { FAIL() << "get properties called"; };
    callbacks.mOnSetProperties = [](std::string&, void*) -> hx::ErrorID {
        ADD_FAILURE() << "set properties called";
        return hx::NoError;
    };
    locked.layer.ConnectCallBacks(callbacks);
    ASSERT_EQ(locked.layer.Connect(Verified(NETWORK_SETTINGS::DIRECT_CONNECTION)), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return locked.probe.Saw("connect 0"); }));

    LayerProbe second;
    locked.layer.ConnectCallBacks(second.CallBacks());
    locked.layer.Close(hx::sl_UserCancelsConnection);
    ASSERT_TRUE(TickUntil([&] { return second.Saw("close 131274"); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 0"});
}

TEST_F(NetworkLayerTest, EnumerateNamesTheDirectSocketLayer)
{
    sl::NetworkLayer layer;
    sl::ClassVersionList own;
    sl::ClassVersionList peer;
    peer.push_back(sl::ClassVersion(sl::ClassVersion::PROTOCOL_LAYER, "Other", "$Revision: 1.1 $", "$Revision: 1.1 "));
    layer.Enumerate(own, peer);
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.front().mClassId, sl::ClassVersion::ClassIdOf("TcpIpDirectLayer_w_Select"));
    EXPECT_EQ(own.front().mVersion, (sl::ClassVersion::Numbers{1, 72, 0, 0}));
    EXPECT_EQ(own.front().mCompatibleVersion, (sl::ClassVersion::Numbers{1, 62, 0, 0}));
    EXPECT_EQ(peer.size(), 1u);
    EXPECT_EQ(layer.mLayerName, "TcpIpDirectLayer_w_Select");
    std::ostringstream printed;
    printed << layer;
    EXPECT_EQ(printed.str(), "\n NetworkLayer\n");
}

// A stack over the network layer reaches the gateway by every access type.
TEST_F(NetworkLayerTest, AStackConnectsByEveryAccessType)
{
    SquidProxy proxy(SquidProxy::BASIC);
    const bool squid = proxy.Ready();
    struct Case {
        NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access;
        bool throughProxy;
    };
    const Case cases[] = {
        {NETWORK_SETTINGS::DIRECT_CONNECTION, false}, {NETWORK_SETTINGS::DIRECT_PORT_443, false},
        {NETWORK_SETTINGS::DIRECT_PORT_80, false},    {NETWORK_SETTINGS::PROXY_SSL, true},
        {NETWORK_SETTINGS::PROXY_HTTP_POST, true},
    };
    const auto previousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
    sl::test::gClockStep = 0;
    for (const Case& c : cases) {
        if (c.throughProxy && !squid) {
            continue;
        }
        sl::ControlConnector* stack = sl::CreateBottomStack<sl::NetworkLayer>();
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        sl::CONNECTION_SETTINGS settings = Verified(c.access);
        if (c.throughProxy) {
            settings.network_settings.tunnel_gw_address = "127.0.0.1";
            ThroughProxy(settings, proxy, 1);
        }
        ASSERT_EQ(stack->Connect(settings), hx::NoError) << c.access;
        EXPECT_TRUE(TickUntil([&] { return !signals.Seen().empty(); })) << c.access;
        EXPECT_EQ(signals.Seen(), Strings{"connect 0"}) << c.access;
        EXPECT_TRUE(stack->IsConnected()) << c.access;
        stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([&] { return stack->IsClosed(); })) << c.access;
        signals.disconnect_all();
        sl::test::gClockStep = 100;
        stack->DeleteThis();
        sl::test::gClockStep = 0;
    }
    sl::ControlConnector::SetClock(previousClock);
    if (!squid) {
        SL_WITHOUT_SERVICE("squid does not run here: the proxy ways were left out");
    }
}

// The network layer with settings that are not verified: the connection
// settings manager detects a way first, on a request thread of its own.
class NetworkLayerDetectionTest : public NetworkLayerTest {
public:
    void SetUp() override
    {
        NetworkLayerTest::SetUp();
        manager = std::make_unique<sl::ConnectionSettingsManager>();
    }
    void TearDown() override
    {
        NetworkLayerTest::CloseLayers();
        // Waits for the requests still running.
        manager.reset();
        NetworkLayerTest::TearDown();
    }

    // Settings of a web target: the echo answers the detection's web probe
    // with its own "HTTP" request, so the way found is a direct connection.
    sl::CONNECTION_SETTINGS Unverified(const std::string& address, uint16_t port)
    {
        sl::CONNECTION_SETTINGS settings = Target(address, port);
        settings.detection_type = sl::CONNECTION_SETTINGS::DETECTION_WEB;
        return settings;
    }
    // Settings whose server the built-in list does not hold.
    sl::CONNECTION_SETTINGS UnknownServer(const std::string& address)
    {
        sl::CONNECTION_SETTINGS settings = Target(address, 1);
        settings.detection_type = sl::CONNECTION_SETTINGS::DETECTION_NATIVE;
        settings.session_id_type = 1;
        settings.server_id = 999999;
        return settings;
    }
    static size_t CountLines(const hx::test::LogCapture& log, const std::string& text)
    {
        size_t count = 0;
        for (const std::string& line : log.lines()) {
            count += line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    std::unique_ptr<sl::ConnectionSettingsManager> manager;
};

TEST_F(NetworkLayerDetectionTest, UnverifiedSettingsAreDetectedBeforeTheTransportConnects)
{
    LockedNetworkLayer& locked = NewNetworkLayer();
    ASSERT_EQ(locked.layer.Connect(Unverified("127.0.0.1", echo.Port())), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 0"});
    ASSERT_NE(locked.layer.GetTransport(), nullptr);
    const sl::NetworkLayerInterface& transport = *locked.layer.GetTransport();
    EXPECT_EQ(typeid(transport), typeid(sl::TcpIpDirectLayer_ot));
    Package package = MakePackage("detected");
    ASSERT_EQ(locked.layer.Write(package), hx::NoError);
    sl::SerialScatterGather in;
    bool done = false;
    ASSERT_EQ(locked.layer.Read(8, in, &done), hx::NoError);
    EXPECT_TRUE(done || TickUntil([&] { return locked.probe.Received() == "detected"; }));
}

// The stack's Connect holds the stack's locks while it asks the manager; a
// stored answer is the second stack's, which must not take them in the other
// order (the thread sanitizer reports an inversion that could deadlock two
// stacks of one target).
TEST_F(NetworkLayerDetectionTest, AStackAnsweredFromTheStoreTakesNoLockInTheOtherOrder)
{
    const auto previousClock = sl::ControlConnector::SetClock(&sl::test::SteppedClock);
    sl::test::gClockStep = 0;
    // The first stack's detection stores the way, the second is answered from the store.
    for (int round = 0; round < 2; ++round) {
        sl::ControlConnector* stack = sl::CreateBottomStack<sl::NetworkLayer>();
        sl::test::SignalRecorder signals;
        signals.Attach(*stack);
        ASSERT_EQ(stack->Connect(Unverified("127.0.0.1", echo.Port())), hx::NoError) << round;
        EXPECT_TRUE(TickUntil([&] { return !signals.Seen().empty(); })) << round;
        EXPECT_EQ(signals.Seen(), Strings{"connect 0"}) << round;
        stack->Close(hx::sl_UserCancelsConnection);
        EXPECT_TRUE(TickUntil([&] { return stack->IsClosed(); })) << round;
        signals.disconnect_all();
        sl::test::gClockStep = 100;
        stack->DeleteThis();
        sl::test::gClockStep = 0;
    }
    sl::ControlConnector::SetClock(previousClock);
}

TEST_F(NetworkLayerDetectionTest, AFailedDetectionReachesTheConnectedHandlerOnce)
{
    hx::test::LogCapture log;
    LockedNetworkLayer& locked = NewNetworkLayer();
    ASSERT_EQ(locked.layer.Connect(UnknownServer("127.0.0.2")), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !locked.probe.Seen().empty(); }));
    // A later second report would show within a few more passes.
    for (int i = 0; i < 10; ++i) {
        Tick();
    }
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 131290"});
    EXPECT_EQ(locked.layer.GetTransport(), nullptr);
    EXPECT_EQ(CountLines(log, "Detection failed - error : sl_ServerNotFound"), 1u);
}

TEST_F(NetworkLayerDetectionTest, EachLayerTakesOnlyTheResultForItsOwnTarget)
{
    hx::test::LogCapture log;
    // The found layer's probe waits on a server of the test's own, so its
    // detection is still running when the other layer's failure comes.
    sl::test::PlainSocket server = sl::test::PlainSocket::Listening();
    LockedNetworkLayer& found = NewNetworkLayer();
    LockedNetworkLayer& failed = NewNetworkLayer();
    ASSERT_EQ(found.layer.Connect(Unverified("127.0.0.1", server.Port())), hx::NoError);
    sl::test::PlainSocket probe = server.Accept();
    ASSERT_TRUE(probe.valid());
    ASSERT_EQ(failed.layer.Connect(UnknownServer("127.0.0.3")), hx::NoError);
    ASSERT_TRUE(TickUntil([&] { return !failed.probe.Seen().empty(); }));
    EXPECT_EQ(failed.probe.Seen(), Strings{"connect 131290"});
    // The other layer hears of the result on a thread of its own, maybe
    // after this one.
    const std::string refused = "Received Target does not equal the start target : ";
    EXPECT_TRUE(TickUntil([&] { return CountLines(log, refused) != 0; }));
    EXPECT_TRUE(found.probe.Seen().empty());
    EXPECT_EQ(CountLines(log, refused), 1u);
    // Now the web probe is answered as a web server does.
    std::string asked;
    ASSERT_TRUE(TickUntil([&] {
        asked += probe.Available();
        return asked.find("\r\n\r\n") != std::string::npos;
    }));
    EXPECT_EQ(asked.rfind("GET / HTTP", 0), 0u);
    ASSERT_TRUE(probe.Send("HTTP/1.0 200 OK\r\n\r\n"));
    ASSERT_TRUE(TickUntil([&] { return !found.probe.Seen().empty(); }));
    EXPECT_EQ(found.probe.Seen(), Strings{"connect 0"});
}

TEST_F(NetworkLayerDetectionTest, ACloseDuringTheDetectionFailsTheConnectAndDropsTheResult)
{
    // A server that takes the probe's connection and never answers.
    sl::test::PlainSocket silent = sl::test::PlainSocket::Listening();
    LockedNetworkLayer& locked = NewNetworkLayer();
    ASSERT_EQ(locked.layer.Connect(Unverified("127.0.0.1", silent.Port())), hx::NoError);
    sl::test::PlainSocket probe = silent.Accept();
    ASSERT_TRUE(probe.valid());
    locked.layer.Close(hx::sl_UserCancelsConnection);
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 131274"});
    // The detection ends without an answer, the server gone instead of the
    // probe's time-out; its result reaches no one.
    probe.Reset();
    manager.reset();
    Tick();
    EXPECT_EQ(locked.probe.Seen(), Strings{"connect 131274"});
    EXPECT_EQ(locked.layer.GetTransport(), nullptr);
}

TEST_F(NetworkLayerDetectionTest, ALayerGoneDuringTheDetectionIsNotReached)
{
    sl::test::PlainSocket silent = sl::test::PlainSocket::Listening();
    LockedNetworkLayer& locked = NewNetworkLayer();
    ASSERT_EQ(locked.layer.Connect(Unverified("127.0.0.1", silent.Port())), hx::NoError);
    sl::test::PlainSocket probe = silent.Accept();
    ASSERT_TRUE(probe.valid());
    layers.clear();
    // The request ends afterwards, without an answer; under the address
    // sanitizer a handler that still reached the layer would be a fault.
    probe.Reset();
    manager.reset();
}

// Holds the first "Detection failed" line once armed, that is a result
// handler under way, until released (at most 2 s).
struct HeldHandler {
    static void Sink(int, const std::string& line)
    {
        if (line.find("Detection failed - error : ") == std::string::npos || !armed.exchange(false)) {
            return;
        }
        held = true;
        for (int i = 0; i < 200 && !released; ++i) {
            hx::threading::Sleep(10);
        }
    }
    static inline std::atomic<bool> armed{false};
    static inline std::atomic<bool> held{false};
    static inline std::atomic<bool> released{false};
};

TEST_F(NetworkLayerDetectionTest, ALayerGoneWhileItsHandlerRunsIsNotTouchedAfterwards)
{
    sl::test::PlainSocket silent = sl::test::PlainSocket::Listening();
    LockedNetworkLayer& locked = NewNetworkLayer();
    ASSERT_EQ(locked.layer.Connect(Unverified("127.0.0.1", silent.Port())), hx::NoError);
    sl::test::PlainSocket probe = silent.Accept();
    ASSERT_TRUE(probe.valid());
    // Another target's failure reaches the layer's handler, held in its log line.
    HeldHandler::armed = true;
    HeldHandler::held = false;
    HeldHandler::released = false;
    const hx::LogSink previous = hx::SetLogSink(&HeldHandler::Sink);
    manager->requestConnectionSettings(
        hx::smart_ptr::Ptr<sl::CONNECTION_SETTINGS>(new sl::CONNECTION_SETTINGS(UnknownServer("127.0.0.4"))), false);
    EXPECT_TRUE(TickUntil([] { return HeldHandler::held.load(); }));
    // The handler goes on while the layer is being destroyed; under the
    // address sanitizer a member it reached after their end would be a fault.
    std::thread releaser([] {
        hx::threading::Sleep(200);
        HeldHandler::released = true;
    });
    layers.clear();
    releaser.join();
    hx::SetLogSink(previous);
}

}  // namespace network_layer_test

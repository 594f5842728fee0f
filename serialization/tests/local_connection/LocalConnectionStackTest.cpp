#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSinks.h"
#include "support/ChildProcess.h"
#include "ThreadTestSupport.h"
#include "local_connection/LocalConnectionTestSupport.h"
#include "stack/BottomStack.h"
#include "stack/StackBuilds.h"
#include "stack/StackTestSupport.h"

namespace local_connection_stack_test {

using hx::test::WaitUntil;
using sl::ControlConnector;
using sl::LocalConnection;
using sl::LocalConnectionLayer;
using sl::SerialScatterGather;
using sl::test::LocalTarget;
using sl::test::RecordingSink;
using sl::test::SignalRecorder;
using Package = hx::smart_ptr::Ptr<SerialScatterGather>;
using LocalStack = sl::BottomStack<LocalConnectionLayer>;
using Strings = std::vector<std::string>;

constexpr auto kType = sl::CONNECTION_SETTINGS::LOCAL_IPC_CONNECTION;
constexpr uint16_t kPort = SerialScatterGather::kNoPort;
// Where the peer process finds the area.
constexpr char kAreaVariable[] = "HX_LOCAL_CONNECTION_AREA";

const LocalConnectionLayer& LayerOf(ControlConnector* stack)
{
    return static_cast<const LocalConnectionLayer&>(static_cast<LocalStack&>(*stack));
}

Package Bytes(const std::string& text)
{
    Package package(new SerialScatterGather());
    package->push_back(text.data(), static_cast<uint32_t>(text.size()));
    return package;
}

std::string TextOf(const Package& package)
{
    return sl::test::LocalProbe::Text(*package);
}

bool Received(const RecordingSink& sink, const std::string& text)
{
    for (const Package& package : sink.Packages()) {
        if (TextOf(package) == text) {
            return true;
        }
    }
    return false;
}

// A stack with its signals recorded and a sink on the one port, closed and
// released at the end.
struct RecordedStack {
    RecordedStack() : stack(sl::Create_LOCAL_CONNECTION_STACK())
    {
        signals.Attach(*stack);
        stack->GetTopSourceConnector()->ConnectSink(kPort, sink);
        static_cast<LocalStack*>(stack)->StartReceive(kPort);
    }
    ~RecordedStack()
    {
        stack->Close(hx::sl_UserCancelsConnection);
        WaitUntil([this] { return stack->IsClosed(); });
        stack->GetTopSourceConnector()->DisconnectAll(kPort);
        stack->DeleteThis();
    }
    bool Send(const std::string& text)
    {
        Package package = Bytes(text);
        static_cast<LocalStack*>(stack)->WriteEvent(package);
        return package->size() == 0;
    }

    ControlConnector* stack;
    SignalRecorder signals;
    RecordingSink sink;
};

// Local stacks over an area of the test's own, with the worker running.
class LocalConnectionStackTest : public ::testing::Test {
public:
    void SetUp() override
    {
        LocalConnection::Exit();
        mArea = hx::io::SharedMemory2::Create(sl::test::NewAreaName().c_str(), sl::test::kAreaSize, 6);
        ASSERT_TRUE(mArea);
        mConnection = LocalConnection::CreateOver(kType, mArea);
        ASSERT_TRUE(mConnection->HasArea());
    }
    void TearDown() override
    {
        LocalConnection::Exit();
        // Stacks accepted by a listener are released on pool threads; the
        // worker ends here, on the test's thread, once they have gone.
        EXPECT_TRUE(WaitUntil([this] { return mConnection->GetRefCount() == 1; }));
        mConnection = nullptr;
    }

    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mArea;
    hx::smart_ptr::Ptr<LocalConnection> mConnection;
};

TEST_F(LocalConnectionStackTest, TheBottomLayerReportsStraightToTheStack)
{
    RecordedStack end;
    const sl::LayerCallBacks& callbacks = LayerOf(end.stack).GetStackCallBacks();
    void* const self = static_cast<ControlConnector*>(end.stack);
    EXPECT_EQ(callbacks.mOnWriteFinish, &sl::StackFrame::OnWriteFinish);
    EXPECT_EQ(callbacks.mOnReadFinish, &sl::StackFrame::OnReadFinish);
    EXPECT_EQ(callbacks.mOnConnect, &sl::StackFrame::OnConnect);
    EXPECT_EQ(callbacks.mOnListen, &sl::StackFrame::OnListen);
    EXPECT_EQ(callbacks.mOnClose, &sl::StackFrame::OnClose);
    EXPECT_EQ(callbacks.mOnAccept, &sl::StackFrame::OnAccept);
    EXPECT_EQ(callbacks.mOnGetProperties, &sl::StackFrame::OnGetProperties);
    EXPECT_EQ(callbacks.mOnSetProperties, &sl::StackFrame::OnSetProperties);
    for (void* user : {callbacks.mWriteFinishUser, callbacks.mReadFinishUser, callbacks.mConnectUser,
                       callbacks.mListenUser, callbacks.mCloseUser, callbacks.mAcceptUser,
                       callbacks.mGetPropertiesUser, callbacks.mSetPropertiesUser}) {
        EXPECT_EQ(user, self);
    }
    auto& stack = static_cast<LocalStack&>(*end.stack);
    EXPECT_EQ(stack.mVersions.size(), 1u);
    EXPECT_EQ(stack.mVersions[0].mClassId, 0x0F4A);
    EXPECT_TRUE(stack.IsClosed());
    EXPECT_EQ(stack.GetMinTimeOut(), 50);
    EXPECT_EQ(stack.GetMaxTimeOut(), 180000);
}

TEST_F(LocalConnectionStackTest, StacksConnectCarryPackagesBothWaysAndClose)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("stacks", kType), 1), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return !listener.signals.Seen().empty(); }));
    std::string address;
    listener.stack->GetListenAddress(address);
    EXPECT_EQ(address, "--SessionId \"stacks\"");

    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("stacks", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected() && listener.stack->IsConnected(); }));
    // The state changes before the connect signal is emitted.
    ASSERT_TRUE(WaitUntil([&] { return !connector.signals.Seen().empty(); }));
    EXPECT_EQ(connector.signals.Seen(), Strings{"connect 0"});

    ASSERT_TRUE(connector.Send("ping"));
    ASSERT_TRUE(connector.Send(std::string(70000, 'p')));
    ASSERT_TRUE(WaitUntil([&] { return listener.sink.Count() == 2; }));
    EXPECT_TRUE(Received(listener.sink, "ping"));
    EXPECT_TRUE(Received(listener.sink, std::string(70000, 'p')));
    EXPECT_EQ(TextOf(listener.sink.Packages()[0]), "ping") << "in the order sent";
    ASSERT_TRUE(listener.Send("pong"));
    ASSERT_TRUE(WaitUntil([&] { return Received(connector.sink, "pong"); }));

    ASSERT_EQ(connector.stack->Close(hx::sl_UserCancelsConnection), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsClosed() && listener.stack->IsClosed(); }));
    const auto closeSeen = [](const RecordedStack& end) {
        const Strings seen = end.signals.Seen();
        return !seen.empty() && seen.back().rfind("close ", 0) == 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return closeSeen(connector) && closeSeen(listener); }));
    EXPECT_EQ(connector.signals.Seen().back(), "close " + std::to_string(hx::sl_UserCancelsConnection));
    EXPECT_EQ(listener.signals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

TEST_F(LocalConnectionStackTest, AnAcceptingListenerHandsEachPeerToAStackOfItsOwn)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("hub", kType), 0), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsAccepting(); }));
    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("hub", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected(); }));
    auto& frame = static_cast<LocalStack&>(*listener.stack);
    ASSERT_TRUE(WaitUntil([&] {
        const auto accepted = frame.GetAcceptedStacks();
        return accepted.size() == 1 && accepted[0]->IsConnected();
    }));
    ControlConnector* const accepted = frame.GetAcceptedStacks()[0].get();
    RecordingSink sink;
    accepted->GetTopSourceConnector()->ConnectSink(kPort, sink);
    ASSERT_TRUE(connector.Send("to the accepted stack"));
    ASSERT_TRUE(WaitUntil([&] { return Received(sink, "to the accepted stack"); }));
    accepted->GetTopSourceConnector()->DisconnectAll(kPort);
    EXPECT_TRUE(listener.stack->IsAccepting());
}

TEST_F(LocalConnectionStackTest, ConnectingToANameNobodyListensOnEndsWithConnectionRefused)
{
    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("absent", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return !connector.signals.Seen().empty(); }));
    EXPECT_EQ(connector.signals.Seen(), Strings{"connect " + std::to_string(hx::sl_ConnectionRefused)});
    EXPECT_TRUE(connector.stack->IsClosed());
}

TEST_F(LocalConnectionStackTest, AStackInAnotherProcessConnectsAndTheyTalk)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("process", kType), 1), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsConnecting(); }));
    // The peer: this program again, running only the test below.
    sl::test::SelfProcess peer("LocalConnectionPeerProcess.DISABLED_ConnectsAndAnswers",
                               {std::string(kAreaVariable) + "=" + mArea->GetName()});
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(WaitUntil([&] { return Received(listener.sink, "ping from the peer"); }));
    ASSERT_TRUE(listener.Send("pong"));
    EXPECT_EQ(peer.Wait(std::chrono::milliseconds(hx::test::kBoundMs)), 0);
    // The state changes before the close signal is emitted.
    ASSERT_TRUE(WaitUntil([&] {
        const Strings seen = listener.signals.Seen();
        return listener.stack->IsClosed() && !seen.empty() && seen.back().rfind("close ", 0) == 0;
    }));
    EXPECT_EQ(listener.signals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

// Run only as the peer process of the test above.
TEST(LocalConnectionPeerProcess, DISABLED_ConnectsAndAnswers)
{
    const char* area = std::getenv(kAreaVariable);
    ASSERT_NE(area, nullptr);
    auto mapping = hx::io::SharedMemory2::Open(area, sl::test::kAreaSize, 6);
    ASSERT_TRUE(mapping);
    ASSERT_TRUE(LocalConnection::CreateOver(kType, mapping)->HasArea());
    {
        RecordedStack connector;
        ASSERT_EQ(connector.stack->Connect(LocalTarget("process", kType)), hx::NoError);
        ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected(); }));
        ASSERT_TRUE(connector.Send("ping from the peer"));
        ASSERT_TRUE(WaitUntil([&] { return Received(connector.sink, "pong"); }));
    }
    LocalConnection::Exit();
}


// Two pairs of stacks stream at once; one end of each closes in the middle
// and its layer goes right after its shut-down: nothing reaches it after.
TEST_F(LocalConnectionStackTest, PairsClosingInTheMiddleOfAStreamGoQuietly)
{
    constexpr int kPackages = 1000;
    const auto runPair = [](int pair) {
        const std::string name = "stream" + std::to_string(pair);
        auto listener = std::make_unique<RecordedStack>();
        ASSERT_EQ(listener->stack->Listen(LocalTarget(name, kType), 1), hx::NoError);
        auto connector = std::make_unique<RecordedStack>();
        ASSERT_EQ(connector->stack->Connect(LocalTarget(name, kType)), hx::NoError);
        ASSERT_TRUE(WaitUntil([&] { return connector->stack->IsConnected() && listener->stack->IsConnected(); }));
        std::thread sender([&] {
            for (int i = 0; i < kPackages; ++i) {
                connector->Send("package " + std::to_string(i));
            }
        });
        EXPECT_TRUE(WaitUntil([&] { return listener->sink.Count() >= kPackages / 3; }));
        listener.reset();
        sender.join();
        EXPECT_TRUE(WaitUntil([&] { return connector->stack->IsClosed(); }));
        connector.reset();
    };
    std::thread first(runPair, 0);
    std::thread second(runPair, 1);
    first.join();
    second.join();
}

// Stacks over a local connection whose passes the test runs: a request
// waits until the test serves it.
class UnservedStackTest : public ::testing::Test {
public:
    void SetUp() override
    {
        LocalConnection::Exit();
        mArea = hx::io::SharedMemory2::Create(sl::test::NewAreaName().c_str(), sl::test::kAreaSize, 6);
        ASSERT_TRUE(mArea);
        mConnection = LocalConnection::CreateOver(kType, mArea, false);
    }
    void TearDown() override
    {
        LocalConnection::Exit();
        mConnection = nullptr;
    }

    hx::smart_ptr::Ptr<hx::io::SharedMemory2> mArea;
    hx::smart_ptr::Ptr<LocalConnection> mConnection;
};

// What a stack announces of its accepting, as text.
struct AcceptHeard : hx::delegate::comfort::CallBack {
    ~AcceptHeard() { disconnect_all(); }
    void Accepted(hx::ErrorID error, ControlConnector*, hx::smart_ptr::Ptr<ControlConnector>)
    {
        std::lock_guard<std::mutex> guard(mutex);
        seen.push_back("accept " + std::to_string(error));
    }
    Strings Seen()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return seen;
    }
    std::mutex mutex;
    Strings seen;
};

// A Close(0) before the channel is up is never heard as success.
TEST_F(UnservedStackTest, ACloseWithoutErrorBeforeTheChannelIsUpLeavesTheStackClosed)
{
    const std::string closed = std::to_string(hx::sl_ConnectionClosed);
    struct Case {
        const char* what;
        std::function<hx::ErrorID(ControlConnector&)> start;
        bool served;
        Strings heard;
    };
    const Case cases[] = {
        {"connecting", [](ControlConnector& s) { return s.Connect(LocalTarget("up", kType)); }, false,
         {"connect " + closed}},
        {"listening", [](ControlConnector& s) { return s.Listen(LocalTarget("up", kType), 1); }, false,
         {"listen " + closed}},
        {"accepting", [](ControlConnector& s) { return s.Listen(LocalTarget("up", kType), 0); }, true,
         {"listen 0", "accept " + closed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordedStack end;
        AcceptHeard accepts;
        end.stack->mAcceptEvent.connect(&accepts, &AcceptHeard::Accepted);
        const auto heard = [&] {
            Strings all = end.signals.Seen();
            const Strings accepted = accepts.Seen();
            all.insert(all.end(), accepted.begin(), accepted.end());
            return all;
        };
        ASSERT_EQ(c.start(*end.stack), hx::NoError);
        if (c.served) {
            mConnection->RunPass();
            ASSERT_TRUE(WaitUntil([&] { return end.stack->IsAccepting(); }));
        }
        ASSERT_EQ(end.stack->Close(hx::NoError), hx::NoError);
        EXPECT_TRUE(WaitUntil([&] {
            mConnection->RunPass();
            return heard().size() >= c.heard.size();
        }));
        EXPECT_EQ(heard(), c.heard);
        EXPECT_TRUE(end.stack->IsClosed());
        EXPECT_FALSE(end.stack->IsConnected());
        EXPECT_FALSE(end.stack->IsListening());
        EXPECT_FALSE(end.stack->IsAccepting());
    }
}

// Bytes both ways, as a local front end and the client exchange them.
std::string Payload(size_t size, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(rng());
    }
    return bytes;
}

constexpr size_t kPayloadSizes[] = {0, 1, 40000, 65535, 1048576};
constexpr unsigned kToPeerSeed = 100;
constexpr unsigned kFromPeerSeed = 200;

bool ReceivedInOrder(const RecordingSink& sink, unsigned seed)
{
    const auto packages = sink.Packages();
    if (packages.size() != std::size(kPayloadSizes)) {
        return false;
    }
    for (size_t i = 0; i < packages.size(); ++i) {
        if (TextOf(packages[i]) != Payload(kPayloadSizes[i], seed + static_cast<unsigned>(i))) {
            return false;
        }
    }
    return true;
}

// Stacks over the product's own area, one of them in another process.
class ProductAreaStackTest : public ::testing::Test, public sl::test::TestAreaPrefix {
public:
    void SetUp() override { LocalConnection::Exit(); }
    void TearDown() override { LocalConnection::Exit(); }
};

TEST_F(ProductAreaStackTest, LargePackagesCrossToAnotherProcessBothWaysInOrder)
{
    RecordedStack listener;
    ASSERT_EQ(listener.stack->Listen(LocalTarget("bulk", kType), 1), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsConnecting(); }));
    sl::test::SelfProcess peer("ProductAreaStackPeer.DISABLED_SendsAndChecksLargePackages", PeerVariables());
    ASSERT_TRUE(peer.Started());
    ASSERT_TRUE(WaitUntil([&] { return listener.stack->IsConnected(); }));
    for (size_t i = 0; i < std::size(kPayloadSizes); ++i) {
        ASSERT_TRUE(listener.Send(Payload(kPayloadSizes[i], kToPeerSeed + static_cast<unsigned>(i))));
    }
    EXPECT_TRUE(WaitUntil([&] { return ReceivedInOrder(listener.sink, kFromPeerSeed); }))
        << listener.sink.Count() << " packages";
    EXPECT_EQ(peer.Wait(std::chrono::milliseconds(hx::test::kBoundMs)), 0);
    // The peer's end closes this one.
    ASSERT_TRUE(WaitUntil([&] {
        const Strings seen = listener.signals.Seen();
        return listener.stack->IsClosed() && !seen.empty() && seen.back().rfind("close ", 0) == 0;
    }));
    EXPECT_EQ(listener.signals.Seen().back(), "close " + std::to_string(hx::sl_ConnectionClosed));
}

TEST_F(ProductAreaStackTest, ConnectingToANameNobodyListsIsRefused)
{
    RecordedStack connector;
    ASSERT_EQ(connector.stack->Connect(LocalTarget("nobody", kType)), hx::NoError);
    ASSERT_TRUE(WaitUntil([&] { return !connector.signals.Seen().empty(); }));
    EXPECT_EQ(connector.signals.Seen(), Strings{"connect " + std::to_string(hx::sl_ConnectionRefused)});
    EXPECT_TRUE(connector.stack->IsClosed());
}

// Run only as the peer process of the test above.
TEST(ProductAreaStackPeer, DISABLED_SendsAndChecksLargePackages)
{
    sl::test::EnterParentsAreaPrefix();
    {
        RecordedStack connector;
        ASSERT_EQ(connector.stack->Connect(LocalTarget("bulk", kType)), hx::NoError);
        ASSERT_TRUE(WaitUntil([&] { return connector.stack->IsConnected(); }));
        for (size_t i = 0; i < std::size(kPayloadSizes); ++i) {
            ASSERT_TRUE(connector.Send(Payload(kPayloadSizes[i], kFromPeerSeed + static_cast<unsigned>(i))));
        }
        EXPECT_TRUE(WaitUntil([&] { return ReceivedInOrder(connector.sink, kToPeerSeed); }));
    }
    LocalConnection::Exit();
}

}  // namespace local_connection_stack_test

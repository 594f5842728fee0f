#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ErrorID.h"
#include "socket/NetworkLayerInterface.h"
#include "socket/SocketEventMultiplexer.h"
#include "stack/StackTestSupport.h"
#include "time/LayerTimer.h"

namespace socket_poller_test {

// A socket layer as the poller sees it, over one end of a socket pair.
struct FakeLayer {
    FakeLayer()
    {
        int ends[2] = {-1, -1};
        ::socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        socket = ends[0];
        other = ends[1];
    }
    ~FakeLayer()
    {
        ::close(socket);
        ::close(other);
    }
    int GetPeerSocket() const { return socket; }
    bool HasPendingRead() const { return wantsRead; }
    bool HasPendingWrite() const { return wantsWrite; }
    uint32_t OnReceive()
    {
        calls.push_back("receive");
        if (onReceive) {
            onReceive();
        }
        return 0;
    }
    void OnSend() { calls.push_back("send"); }
    void OnStackRemoved(hx::ErrorID error) { calls.push_back("removed " + std::to_string(error)); }
    void MakeReadable() const { ASSERT_EQ(::write(other, "x", 1), 1); }

    int socket;
    int other;
    bool wantsRead = false;
    bool wantsWrite = false;
    std::function<void()> onReceive;
    std::vector<std::string> calls;
};

class Poller : public sl::SocketEventPoller<FakeLayer> {};

class SocketEventPollerTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_EQ(hx::LayerTimer::GetSingletonPtr(), nullptr) << "another layer timer is in use";
        timer = std::make_unique<hx::LayerTimer>(16, ticks);
    }
    void TearDown() override
    {
        poller.reset();
        timer.reset();
    }
    void Tick()
    {
        ticks.mNow += 16000;
        timer->Tick();
    }

    sl::test::HandTicks ticks;
    std::unique_ptr<hx::LayerTimer> timer;
    std::unique_ptr<Poller> poller = std::make_unique<Poller>();
    using Calls = std::vector<std::string>;
};

TEST_F(SocketEventPollerTest, OnlyLayersWithWorkAndAReadySocketAreCalled)
{
    FakeLayer waitingAndReadable;
    FakeLayer waitingOnly;
    FakeLayer readableOnly;
    waitingAndReadable.wantsRead = true;
    waitingAndReadable.MakeReadable();
    waitingOnly.wantsRead = true;
    readableOnly.MakeReadable();
    for (FakeLayer* layer : {&waitingAndReadable, &waitingOnly, &readableOnly}) {
        poller->AddStack(layer);
    }
    EXPECT_TRUE(waitingAndReadable.calls.empty());
    Tick();
    EXPECT_EQ(waitingAndReadable.calls, Calls{"receive"});
    EXPECT_TRUE(waitingOnly.calls.empty());
    EXPECT_TRUE(readableOnly.calls.empty());

    // A writable socket gets a send pass while writes are queued.
    readableOnly.wantsWrite = true;
    Tick();
    EXPECT_EQ(readableOnly.calls, Calls{"send"});
}

TEST_F(SocketEventPollerTest, RemovalIsFinishedAtTheNextTickAndTheTimersGoWithTheLastLayer)
{
    FakeLayer layer;
    poller->AddStack(&layer);
    EXPECT_FALSE(poller->IsIdle());
    Tick();
    poller->RemoveStack(&layer);
    EXPECT_TRUE(layer.calls.empty());
    Tick();
    EXPECT_EQ(layer.calls, Calls{"removed 0"});
    EXPECT_TRUE(poller->IsIdle());
    Tick();
    EXPECT_EQ(layer.calls, Calls{"removed 0"});

    // A new registration sets the timers again.
    layer.wantsRead = true;
    layer.MakeReadable();
    poller->AddStack(&layer);
    Tick();
    EXPECT_EQ(layer.calls, (Calls{"removed 0", "receive"}));
}

TEST_F(SocketEventPollerTest, ForgottenLayerIsNeverCalledAgain)
{
    FakeLayer first;
    FakeLayer second;
    for (FakeLayer* layer : {&first, &second}) {
        layer->wantsRead = true;
        layer->MakeReadable();
    }
    poller->AddStack(&first);
    poller->AddStack(&second);
    // Whichever of the two is called first makes the other go.
    first.onReceive = [&] { poller->Forget(&second); };
    second.onReceive = [&] { poller->Forget(&first); };
    Tick();
    EXPECT_EQ(first.calls.size() + second.calls.size(), 1u);

    FakeLayer queued;
    poller->AddStack(&queued);
    poller->RemoveStack(&queued);
    poller->Forget(&queued);
    Tick();
    EXPECT_TRUE(queued.calls.empty());
}

// A tunnel socket layer as its multiplexer reaches it: through the interface.
class InterfaceLayer : public sl::NetworkLayerInterface {
public:
    void Close(hx::ErrorID) override {}
    hx::ErrorID Connect(const sl::CONNECTION_SETTINGS&) override { return hx::NoError; }
    hx::ErrorID Listen(const sl::CONNECTION_SETTINGS&, int) override { return hx::NoError; }
    hx::ErrorID Accept(const sl::CONNECTION_SETTINGS&, sl::AcceptHandle) override { return hx::NoError; }
    void ConnectCallBacks(const sl::LayerCallBacks&) override {}
    hx::ErrorID Write(Package&) override { return hx::NoError; }
    hx::ErrorID Read(uint32_t, sl::SerialScatterGather&, bool*) override { return hx::NoError; }
    uint32_t GetScheduledBytes() const override { return 0; }
    uint32_t getReadyReadBytes() const override { return 0; }
    int GetHostSocket() const override { return -1; }
    int GetPeerSocket() const override { return pair.socket; }
    void SetPeerSocket(int) override {}
    bool HasPendingRead() const override { return true; }
    bool HasPendingWrite() const override { return false; }
    void OnSend() override { pair.calls.push_back("send"); }
    uint32_t OnReceive() override
    {
        pair.calls.push_back("receive");
        return 0;
    }
    void OnStackAdded(hx::ErrorID) override {}
    void OnStackRemoved(hx::ErrorID error) override { pair.calls.push_back("removed " + std::to_string(error)); }

    FakeLayer pair;
};

TEST_F(SocketEventPollerTest, TunnelMultiplexerPollsLayersThroughTheirInterface)
{
    sl::SocketEventMultiplexer_ot* multiplexer = sl::SocketEventMultiplexer_ot::GetDynamicSingletonPtr();
    InterfaceLayer layer;
    layer.pair.MakeReadable();
    multiplexer->AddStack(&layer);
    Tick();
    multiplexer->RemoveStack(&layer);
    Tick();
    EXPECT_EQ(layer.pair.calls, (Calls{"receive", "removed 0"}));
    EXPECT_TRUE(multiplexer->IsIdle());
}

}  // namespace socket_poller_test

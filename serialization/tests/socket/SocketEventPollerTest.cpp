#include <fcntl.h>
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
        return receiveBytes;
    }
    uint32_t OnSend()
    {
        calls.push_back("send");
        return sendBytes;
    }
    void OnStackRemoved(hx::ErrorID error) { calls.push_back("removed " + std::to_string(error)); }
    void NoteReadEnd() { calls.push_back("end"); }
    void MakeReadable() const { ASSERT_EQ(::write(other, "x", 1), 1); }
    // Fills the socket until it takes no more, then lets the other end read
    // it all: the socket becomes writable again.
    void MakeWritableAgain() const
    {
        const std::string chunk(4096, 'y');
        ::fcntl(socket, F_SETFL, ::fcntl(socket, F_GETFL) | O_NONBLOCK);
        while (::write(socket, chunk.data(), chunk.size()) > 0) {
        }
        ::fcntl(other, F_SETFL, ::fcntl(other, F_GETFL) | O_NONBLOCK);
        char sink[4096];
        while (::read(other, sink, sizeof(sink)) > 0) {
        }
    }

    int socket;
    int other;
    bool wantsRead = false;
    bool wantsWrite = false;
    std::function<void()> onReceive;
    uint32_t receiveBytes = 0;
    uint32_t sendBytes = 0;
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

TEST_F(SocketEventPollerTest, OnlyLayersWithWorkWhoseSocketBecameReadyAreCalled)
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

    // Work that starts without a change of the socket is the layer's own
    // to begin; a socket that becomes writable again gets a send pass while
    // writes are queued.
    readableOnly.wantsWrite = true;
    Tick();
    EXPECT_TRUE(readableOnly.calls.empty());
    readableOnly.MakeWritableAgain();
    Tick();
    EXPECT_EQ(readableOnly.calls, Calls{"send"});
    // Readiness that no layer waited for is not kept for later.
    waitingAndReadable.calls.clear();
    waitingAndReadable.wantsRead = false;
    waitingAndReadable.MakeReadable();
    Tick();
    waitingAndReadable.wantsRead = true;
    Tick();
    EXPECT_TRUE(waitingAndReadable.calls.empty());
}

TEST_F(SocketEventPollerTest, LayerAtItsBoundIsPassedAgainAfterTheOthers)
{
    FakeLayer busy;
    FakeLayer other;
    for (FakeLayer* layer : {&busy, &other}) {
        layer->wantsRead = true;
        poller->AddStack(layer);
    }
    Tick();
    std::vector<std::string> order;
    busy.receiveBytes = sl::kSocketPassBytes;
    busy.onReceive = [&] { order.push_back("busy"); };
    other.onReceive = [&] { order.push_back("other"); };
    busy.MakeReadable();
    // Between ticks: the next pass comes as an event.
    ASSERT_TRUE(timer->RunEvents());
    EXPECT_EQ(order, std::vector<std::string>{"busy"});
    other.MakeReadable();
    busy.receiveBytes = 0;
    timer->RunEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "other", "busy"}));
    timer->RunEvents();
    EXPECT_EQ(order.size(), 3u);
    // A layer's own pass at its bound asks for one more in the same way.
    poller->PassAgain(&other, true);
    timer->RunEvents();
    EXPECT_EQ(order, (std::vector<std::string>{"busy", "other", "busy", "other"}));
    for (FakeLayer* layer : {&busy, &other}) {
        poller->RemoveStack(layer);
    }
    timer->RunEvents();
    EXPECT_TRUE(poller->IsIdle());
}

// The socket announces a hang-up once: a layer that waits for no bytes then
// is told, so that its next read finds out; one that waits reads now.
TEST_F(SocketEventPollerTest, HangUpIsToldAlsoToALayerThatAwaitsNoBytes)
{
    FakeLayer idle;
    FakeLayer waiting;
    waiting.wantsRead = true;
    for (FakeLayer* layer : {&idle, &waiting}) {
        poller->AddStack(layer);
    }
    Tick();
    for (FakeLayer* layer : {&idle, &waiting}) {
        EXPECT_TRUE(layer->calls.empty());
        ::shutdown(layer->other, SHUT_WR);
    }
    Tick();
    EXPECT_EQ(idle.calls, Calls{"end"});
    EXPECT_EQ(waiting.calls, (Calls{"end", "receive"}));
    timer->RunEvents();
    EXPECT_EQ(idle.calls, Calls{"end"});
}

TEST_F(SocketEventPollerTest, RemovalIsFinishedAtTheNextPassAndTheEventGoesWithTheLastLayer)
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

    // A new registration sets the event again.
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

// A layer that ends before the pass that would finish its removal is
// forgotten instead; the last one takes the event with it as a removal does,
// also from inside a pass. Otherwise the event would outlive its timer, and
// a layer registered on the next one (the library started again) would
// never be passed.
TEST_F(SocketEventPollerTest, TheEventGoesWithTheLastLayerForgottenAndTheNextTimerPollsTheNextLayer)
{
    for (const bool inPass : {false, true}) {
        SCOPED_TRACE(inPass ? "forgotten in its own pass" : "forgotten between passes");
        FakeLayer ending;
        ending.wantsRead = true;
        poller->AddStack(&ending);
        Tick();
        if (inPass) {
            ending.onReceive = [&] { poller->Forget(&ending); };
            ending.MakeReadable();
            ASSERT_TRUE(timer->RunEvents());
            EXPECT_EQ(ending.calls, Calls{"receive"});
        } else {
            poller->RemoveStack(&ending);
            poller->Forget(&ending);
        }
        EXPECT_TRUE(poller->IsIdle());

        timer.reset();
        timer = std::make_unique<hx::LayerTimer>(16, ticks);
        FakeLayer next;
        next.wantsRead = true;
        next.MakeReadable();
        poller->AddStack(&next);
        Tick();
        EXPECT_EQ(next.calls, Calls{"receive"});
        poller->Forget(&next);
    }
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
    uint32_t OnSend() override
    {
        pair.calls.push_back("send");
        return 0;
    }
    uint32_t OnReceive() override
    {
        pair.calls.push_back("receive");
        return 0;
    }
    void NoteReadEnd() override { pair.calls.push_back("end"); }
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

// The client's whole protocol stack against the test connection server on
// loopback, step by step, for a user to watch: the connect, the handshake,
// the class-version negotiation and a replication domain in each direction.
// A test tool: it links the tests' server and is never part of the client.
// Exits 0 when every step succeeded; every wait is bounded.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "presentation/ServerKeys.h"
#include "stack/ControlConnector.h"
#include "stack/StackBuilds.h"
#include "support/ConnectionServer.h"

namespace {

constexpr auto kStepBound = std::chrono::seconds(10);

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + kStepBound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// What the client stack's signals say, printed as they come; any thread.
class Narrator : public hx::delegate::comfort::CallBack {
public:
    explicit Narrator(sl::ControlConnector& stack)
    {
        stack.mConnectEvent.connect(this, &Narrator::Connected);
        stack.mCloseEvent.connect(this, &Narrator::Closed);
        stack.mStringPropertyEvent.connect(this, &Narrator::Property);
    }
    ~Narrator() { disconnect_all(); }

    bool ConnectSeen(hx::ErrorID& error) const
    {
        std::lock_guard<std::mutex> guard(mLock);
        error = mConnect;
        return mConnectSeen;
    }

private:
    void Connected(hx::ErrorID error, sl::ControlConnector*)
    {
        std::printf("  connect reported: %s\n", error == hx::NoError ? "0 (connected)" : std::to_string(error).c_str());
        std::lock_guard<std::mutex> guard(mLock);
        mConnect = error;
        mConnectSeen = true;
    }
    void Closed(hx::ErrorID error, sl::ControlConnector*) { std::printf("  close reported: %d\n", error); }
    void Property(std::string text, sl::ControlConnector*)
    {
        const size_t start = text.find_first_not_of(' ');
        std::printf("  handshake raised: %s\n", start == std::string::npos ? "" : text.c_str() + start);
    }

    mutable std::mutex mLock;
    bool mConnectSeen = false;
    hx::ErrorID mConnect = hx::NoError;
};

int Fail(const char* what)
{
    std::printf("FAILED: %s\n", what);
    return 1;
}

int Run(sl::test::ConnectionServer& server)
{
    std::printf("1. The test connection server listens on 127.0.0.1:%u.\n", server.Port());
    if (!server.Start()) {
        return Fail("the server does not listen");
    }
    std::printf("2. The client's stack (sl::Create_AUTH_TUNNEL_STACK_W_QOS) connects over the direct transport.\n");
    sl::ControlConnector* stack = sl::Create_AUTH_TUNNEL_STACK_W_QOS();
    int result = 0;
    {
        Narrator narrator(*stack);
        sl::test::ReplicationEnd replication;
        const auto step = [&]() -> int {
            if (replication.AttachIncoming(*stack) != hx::NoError) {
                return Fail("the client's domains do not attach");
            }
            if (stack->Connect(server.ClientSettings()) != hx::NoError) {
                return Fail("the connect does not start");
            }
            hx::ErrorID error = hx::NoError;
            if (!WaitFor([&] { return narrator.ConnectSeen(error); }) || error != hx::NoError) {
                return Fail("the connect did not come up");
            }
            std::printf("3. Handshake done: the server proved the pinned key; the session is encrypted.\n");
            std::printf("4. Negotiation done: the server's layers as the client sees them:\n");
            for (const char* layer : {"QoSLayer", "NegotiationLayer", "EncryptionLayer", "AuthenticationLayer"}) {
                const sl::ClassVersion version = stack->GetPeerVersion(layer);
                std::printf("     %-20s %s\n", layer,
                            version.mType == sl::ClassVersion::UNDEFINED ? "(missing)" : "present");
                if (version.mType == sl::ClassVersion::UNDEFINED) {
                    return Fail("a layer of the server is missing");
                }
            }
            sl::test::ConnectionServer::Client* peer = server.AwaitClient();
            if (!peer || replication.AttachOutgoing(*stack) != hx::NoError) {
                return Fail("the server did not take the client");
            }
            std::printf("5. Replication: the client sends 1 2 3 on port %u, the server 100 200 on port %u.\n",
                        sl::test::ReplicationEnd::Port(0), sl::test::ReplicationEnd::Port(1));
            for (uint32_t value : {1u, 2u, 3u}) {
                replication.Send(0, value);
            }
            for (uint32_t value : {100u, 200u}) {
                peer->replication.Send(1, value);
            }
            const std::vector<uint32_t> up = {1, 2, 3};
            const std::vector<uint32_t> down = {100, 200};
            const bool crossed = WaitFor([&] {
                return peer->replication.Received(0) == up && replication.Received(1) == down;
            });
            for (uint32_t value : peer->replication.Received(0)) {
                std::printf("     server received %u\n", value);
            }
            for (uint32_t value : replication.Received(1)) {
                std::printf("     client received %u\n", value);
            }
            if (!crossed) {
                return Fail("the domains' numbers did not cross both ways");
            }
            std::printf("6. The client closes.\n");
            stack->Close(hx::sl_UserCancelsConnection);
            if (!WaitFor([&] { return stack->IsClosed(); })) {
                return Fail("the close did not end");
            }
            return 0;
        };
        result = step();
        if (!stack->IsClosed()) {
            stack->Close(hx::sl_UserCancelsConnection);
            WaitFor([&] { return stack->IsClosed(); });
        }
        replication.Detach();
    }
    stack->DeleteThis();
    return result;
}

}  // namespace

int main()
{
    int result = 0;
    {
        sl::test::ConnectionServer server(sl::test::ServerKeys::First(),
                                          [](const std::function<bool()>& condition) { return WaitFor(condition); });
        result = Run(server);
        server.Stop();
    }
    std::printf(result == 0 ? "Every step succeeded.\n" : "The demonstration failed.\n");
    return result;
}

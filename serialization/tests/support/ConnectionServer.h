#pragma once

// A connection server for tests: it listens on loopback with the server
// side of the authenticated QoS stack, lets each client stack through the
// hellos, the handshake and the class-version negotiation, and then carries
// replication traffic with it on two ports both ways.
//
// Use:
//   ConnectionServer server(ServerKeys::First(), tickUntil);
//   ASSERT_TRUE(server.Start());
//   CONNECTION_SETTINGS settings = server.ClientSettings();   // plus a way
//   ReplicationEnd client;                                     // to reach it
//   client.AttachIncoming(*stack);
//   stack->Connect(settings);
//   ConnectionServer::Client* peer = server.AwaitClient();     // null: none came
//   client.AttachOutgoing(*stack);
//   client.Send(0, 7);  peer->replication.Send(1, 8);
//
// With Options::probeFront the advertised port is a ProbeFront that
// answers the connection detection's probe and splices every other
// connection to the listening stack, so the detection finds the server.
// Options::bare hands accepted stacks out without their replication
// domains; an accept hook sees each accepted stack on the accepting thread,
// before any of its packages is delivered (a test binds its own domains
// there). RequirePassword makes the connections accepted from then on ask
// for a session password.
//
// Waits go through the function given to the constructor, which must bound
// them (a test's hand-ticking wait, or hx::test::WaitUntil where a real
// layer timer runs). The server uses the process's layer timer and thread
// pool; both must outlive it. Stop (or the destructor) closes every client
// and the listening stack and waits, bounded, for their ends.
//
// Threads: the accept signal arrives on a socket or pool thread, runs the
// hook and queues the new stack; Start, AwaitClient, Forget, Stop,
// RequirePassword and the Client calls run on the test's thread. mMutex guards mAnnounced
// and mFailures; the hook is set before Start.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Delegate.h"
#include "ErrorID.h"
#include "replication/SerialDomain.h"
#include "replication/SerialRemoteCall.h"
#include "SmartPtr.h"
#include "../presentation/ServerKeys.h"
#include "ProbeFront.h"
#include "presentation/EncryptionHelper.h"
#include "socket/TcpIpDirectLayer_w_Select.h"
#include "stack/ControlConnector.h"
#include "stack/StackBuilds.h"
#include "stack/StackFrame.h"
#include "transport/ConnectionSettings.h"
#include "transport/ServerList.h"

namespace sl::test {

// A replicated domain with one remote call that carries a 32-bit number; the
// receiving copy records the numbers in the order they arrive.
// Deliveries come on the stack's threads: mSeenLock guards mSeen.
class ExchangeDomain : public SerialDomain {
public:
    explicit ExchangeDomain(uint16_t classId)
        : SerialDomain(DomainProperty{}, kNoRateLimit),
          mSet(this, &ExchangeDomain::HandleSet),
          mClassIdValue(classId),
          mName("class ExchangeDomain" + std::to_string(classId))
    {
    }
    ~ExchangeDomain() override { disconnect_all(); }

    uint16_t GetClassId() const override { return mClassIdValue; }
    const std::string& GetName() const override { return mName; }
    void Serialize(SerialScatterGather& package) const override
    {
        package.mDomain->SerializeStaticObject(mSet, package);
    }
    void Deserialize(SerialScatterGather& package) override
    {
        package.mDomain->DeserializeStaticObject(mSet, package);
    }

    using SerialDomain::Send;
    hx::ErrorID Send(uint32_t value) { return mSet.Update(-1, value); }
    std::vector<uint32_t> Seen() const
    {
        std::lock_guard<std::mutex> guard(mSeenLock);
        return mSeen;
    }

private:
    void HandleSet(uint32_t& value)
    {
        std::lock_guard<std::mutex> guard(mSeenLock);
        mSeen.push_back(value);
    }

    SerialRemoteCall_1<ExchangeDomain, uint32_t> mSet;
    uint16_t mClassIdValue;
    std::string mName;
    mutable std::mutex mSeenLock;
    std::vector<uint32_t> mSeen;
};

// The replication traffic of one end of a connection: per port an outgoing
// domain that writes to the stack and an incoming one the stack delivers
// to. A receiver learns a domain's members from its whole state, which the
// outgoing domain sends when it is attached, so the peer's incoming side
// must be attached first.
class ReplicationEnd {
public:
    static constexpr std::array<uint16_t, 2> kClassIds = {0x0A51, 0x0A52};

    ReplicationEnd()
    {
        for (size_t i = 0; i < kClassIds.size(); ++i) {
            mOutgoing[i] = std::make_unique<ExchangeDomain>(kClassIds[i]);
            mIncoming[i] = std::make_unique<ExchangeDomain>(kClassIds[i]);
        }
    }
    ~ReplicationEnd() { Detach(); }
    ReplicationEnd(const ReplicationEnd&) = delete;
    ReplicationEnd& operator=(const ReplicationEnd&) = delete;

    static uint16_t Port(size_t index) { return kClassIds[index] & SerialScatterGather::kPortMask; }

    // Before the peer sends: the stack delivers both ports here.
    hx::ErrorID AttachIncoming(ControlConnector& stack)
    {
        mIncomingStack = stack.GetTopSourceConnector();
        for (size_t i = 0; i < kClassIds.size(); ++i) {
            const hx::ErrorID error = mIncomingStack->ConnectSink(Port(i), *mIncoming[i]);
            if (error != hx::NoError) {
                return error;
            }
        }
        return hx::NoError;
    }
    // Once the peer's incoming side is attached: sends both domains' states.
    hx::ErrorID AttachOutgoing(ControlConnector& stack)
    {
        mOutgoingStack = stack.GetTopSinkConnector();
        for (size_t i = 0; i < kClassIds.size(); ++i) {
            const hx::ErrorID error = mOutgoing[i]->ConnectSink(Port(i), *mOutgoingStack);
            if (error != hx::NoError) {
                return error;
            }
        }
        return hx::NoError;
    }
    // Idempotent; the stack may be closed already but must still exist.
    void Detach()
    {
        for (size_t i = 0; i < kClassIds.size(); ++i) {
            if (mOutgoingStack) {
                mOutgoing[i]->DisconnectAll(Port(i));
            }
            if (mIncomingStack) {
                mIncomingStack->DisconnectSink(Port(i), *mIncoming[i]);
            }
        }
        mOutgoingStack = nullptr;
        mIncomingStack = nullptr;
    }

    hx::ErrorID Send(size_t index, uint32_t value) { return mOutgoing[index]->Send(value); }
    std::vector<uint32_t> Received(size_t index) const { return mIncoming[index]->Seen(); }

private:
    std::array<std::unique_ptr<ExchangeDomain>, 2> mOutgoing;
    std::array<std::unique_ptr<ExchangeDomain>, 2> mIncoming;
    SinkConnector* mOutgoingStack = nullptr;
    SourceConnector* mIncomingStack = nullptr;
};

// How a ConnectionServer is set up.
struct ConnectionServerOptions {
    std::string sessionId = "12345678";
    // The advertised port; 0: a free one.
    uint16_t port = 0;
    bool probeFront = false;
    // Accepted stacks are handed out without replication domains.
    bool bare = false;
    // The relay gateway the server definition names; empty: the server's
    // own address.
    std::string tunnelAddress;
};

class ConnectionServer : public hx::delegate::comfort::CallBack {
public:
    // Waits until the condition holds; false when its bound passed first.
    using WaitUntil = std::function<bool(const std::function<bool()>&)>;
    static constexpr char kSessionId[] = "12345678";
    static constexpr int32_t kServerId = 5;
    // A session id that names server 5 (one digit per pair: (second - first
    // + 10) mod 10 gives 0005).
    static constexpr char kServerFiveSessionId[] = "11223350";
    // Runs on the accepting thread for each accepted stack, before it is
    // announced and before any of its packages is delivered.
    using AcceptHook = std::function<void(ControlConnector&)>;
    using Options = ConnectionServerOptions;

    // A client the server has accepted, authenticated and negotiated with,
    // its replication domains attached.
    class Client {
    public:
        explicit Client(hx::smart_ptr::Ptr<ControlConnector> stack) : mStack(std::move(stack)) {}
        ~Client() { replication.Detach(); }

        ControlConnector& stack() { return *mStack; }
        // 4 for the first connection the server accepted, 5 for later ones.
        int32_t Role() const { return static_cast<const StackFrame&>(*mStack).mConnectionSettings.role; }
        hx::ErrorID Close() { return mStack->Close(hx::sl_UserCancelsConnection); }
        bool IsClosed() const { return mStack->IsClosed(); }
        hx::ErrorID LastError() const { return mStack->mLastError.load(); }

        ReplicationEnd replication;

    private:
        hx::smart_ptr::Ptr<ControlConnector> mStack;
    };

    ConnectionServer(const ServerKeys& keys, WaitUntil waitUntil, Options options = Options())
        : mKeys(keys),
          mWaitUntil(std::move(waitUntil)),
          mOptions(std::move(options)),
          mPort(mOptions.port ? mOptions.port : TcpIpDirectLayer_w_Select::GetFreePort()),
          mListenPort(mOptions.probeFront ? TcpIpDirectLayer_w_Select::GetFreePort() : mPort)
    {
        mKeys.PinIn(mPinned, kServerId);
    }
    ~ConnectionServer() { Stop(); }
    ConnectionServer(const ConnectionServer&) = delete;
    ConnectionServer& operator=(const ConnectionServer&) = delete;

    // Listens on 127.0.0.1:Port(); false when listening did not start.
    bool Start()
    {
        if (mOptions.probeFront) {
            mFront = std::make_unique<ProbeFront>(mPort, mListenPort);
            if (!mFront->Ready()) {
                return false;
            }
        }
        mListener = Create_AUTH_IP_DIRECT_SELECT_STACK_W_QOS();
        mListener->mAcceptEvent.connect(this, &ConnectionServer::Accepted);
        CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = mListenPort;
        settings.session_id = mOptions.sessionId;
        settings.server_private_key = mKeys.privateKey;
        // Role 3 makes the authentication layer listen below instead of
        // connecting out as an advisor; each accepted stack gets 4 or 5.
        settings.role = 3;
        // Mode 2 and up: the socket layer hands each connection out, and the
        // stack gives it a stack of its own.
        return mListener->Listen(settings, 2) == hx::NoError &&
               mWaitUntil([this] { return mListener->IsAccepting() || mListener->IsClosed(); }) &&
               mListener->IsAccepting();
    }
    uint16_t Port() const { return mPort; }
    ControlConnector* Listener() const { return mListener; }
    const std::string& SessionId() const { return mOptions.sessionId; }
    // Probes the front has answered.
    int Probes() const { return mFront ? mFront->Probes() : 0; }
    void SetAcceptHook(AcceptHook hook) { mAcceptHook = std::move(hook); }

    // The connections accepted from now on ask for this session password;
    // an empty one asks for none any more.
    void RequirePassword(const std::string& password)
    {
        CONNECTION_SETTINGS& settings = static_cast<StackFrame&>(*mListener).mConnectionSettings;
        std::vector<unsigned char> salt;
        std::vector<unsigned char> key;
        if (!password.empty()) {
            salt = {0x5A, 0x17, 0x3C, 0x88, 0x01, 0xEE, 0x42, 0x90};
            EncryptionHelper::derive_pkcs5_key(EncryptionHelper::normalizePassword(password), salt, key);
        }
        hx::threading::BasicLock<> guard(settings);
        settings.password_required = !password.empty();
        settings.pwd_salt = salt;
        settings.pwd_dev_key = key;
    }

    // The definition text that files this server under its id, for
    // SetServerDefinitions: 127.0.0.1, the advertised port, the gateway and
    // the pinned key.
    std::string ServerDefinition() const
    {
        static constexpr char kDigits[] = "0123456789abcdef";
        std::string key;
        for (unsigned char byte : mKeys.publicKey) {
            key += kDigits[byte >> 4];
            key += kDigits[byte & 15];
        }
        return "<serverdefinitions><serverlistentry><serverid>" + std::to_string(kServerId) +
               "</serverid><serveraddress>127.0.0.1</serveraddress><tunneladdress>" + mOptions.tunnelAddress +
               "</tunneladdress><portnumber>" + std::to_string(mPort) +
               "</portnumber><certname>127.0.0.1</certname><publickey>" + key + "</publickey>"
               "<appserveraddress></appserveraddress><nextserverid></nextserverid></serverlistentry>"
               "</serverdefinitions>";
    }

    // Settings of a client that reaches this server directly over TCP and
    // trusts its key; callers change the way (network settings) as needed.
    // The pinned server list lives as long as the server.
    CONNECTION_SETTINGS ClientSettings() const
    {
        CONNECTION_SETTINGS settings;
        settings.network_settings.target_address = "127.0.0.1";
        settings.network_settings.target_port = mPort;
        settings.network_settings.access = NETWORK_SETTINGS::DIRECT_CONNECTION;
        settings.network_settings.verified = true;
        settings.session_id = mOptions.sessionId;
        settings.server_list = &mPinned;
        settings.server_id = kServerId;
        return settings;
    }

    // The next client announced, with its domains attached (incoming first,
    // then outgoing, which sends their states); null when none came within
    // the bound.
    Client* AwaitClient()
    {
        hx::smart_ptr::Ptr<ControlConnector> stack;
        mWaitUntil([&] {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mAnnounced.empty()) {
                return false;
            }
            stack = std::move(mAnnounced.front());
            mAnnounced.pop_front();
            return true;
        });
        if (!stack) {
            return nullptr;
        }
        mClients.push_back(std::make_unique<Client>(std::move(stack)));
        Client& client = *mClients.back();
        if (mOptions.bare) {
            return &client;
        }
        if (client.replication.AttachIncoming(client.stack()) != hx::NoError ||
            client.replication.AttachOutgoing(client.stack()) != hx::NoError) {
            return nullptr;
        }
        return &client;
    }
    // Clients announced and not yet taken by AwaitClient.
    size_t Waiting() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mAnnounced.size();
    }
    // Lets go of a client handed out, once its stack is of no more use to
    // the caller: a long-running server keeps only the clients that live.
    void Forget(const ControlConnector& stack)
    {
        std::erase_if(mClients,
                      [&stack](const std::unique_ptr<Client>& client) { return &client->stack() == &stack; });
    }
    // Clients handed out and not forgotten.
    size_t Held() const { return mClients.size(); }
    // Errors of accept signals that reported a failure, in order.
    std::vector<hx::ErrorID> Failures() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mFailures;
    }

    // Closes every client and the listening stack; bounded. The clients
    // handed out are gone afterwards.
    void Stop()
    {
        if (!mListener) {
            return;
        }
        for (auto& client : mClients) {
            client->Close();
        }
        mListener->Close(hx::sl_UserCancelsConnection);
        mWaitUntil([this] {
            for (const auto& client : mClients) {
                if (!client->IsClosed()) {
                    return false;
                }
            }
            return mListener->IsClosed();
        });
        disconnect_all();
        mClients.clear();
        {
            std::deque<hx::smart_ptr::Ptr<ControlConnector>> announced;
            std::lock_guard<std::mutex> guard(mMutex);
            announced.swap(mAnnounced);
        }
        std::exchange(mListener, nullptr)->DeleteThis();
        mFront.reset();
    }

private:
    void Accepted(hx::ErrorID error, ControlConnector*, hx::smart_ptr::Ptr<ControlConnector> stack)
    {
        if (error == hx::NoError && stack && mAcceptHook) {
            mAcceptHook(*stack);
        }
        std::lock_guard<std::mutex> guard(mMutex);
        if (error != hx::NoError || !stack) {
            mFailures.push_back(error);
            return;
        }
        mAnnounced.push_back(std::move(stack));
    }

    const ServerKeys& mKeys;
    WaitUntil mWaitUntil;
    Options mOptions;
    uint16_t mPort;
    uint16_t mListenPort;
    std::unique_ptr<ProbeFront> mFront;
    AcceptHook mAcceptHook;
    ServerListMap mPinned;
    ControlConnector* mListener = nullptr;
    std::vector<std::unique_ptr<Client>> mClients;
    mutable std::mutex mMutex;
    std::deque<hx::smart_ptr::Ptr<ControlConnector>> mAnnounced;
    std::vector<hx::ErrorID> mFailures;
};

}  // namespace sl::test

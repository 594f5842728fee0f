#pragma once

// The loopback conference server, test tooling only (no target of the
// client links it): one session on 127.0.0.1 that answers the
// conference-command protocol and relays the session services' packages
// between its participants. docs/conference-server.md describes what it
// does for a user of the program `conference_server`.
//
// ConferenceSession is the session itself, free of any connection: the
// participants' command domains hand it the calls they decode, it queues
// them, and Drain answers them as the action table says, outside every
// domain lock. ConferenceServer puts it on the network: the test
// connection server hands each accepted stack out bare, each gets a
// participant whose domain and relay point are bound on the server's work
// thread, which runs every handler, every answer and every relayed write.
//
// Threads: ConferenceSession's operations and its participants' state
// belong to one thread (the server's work thread, or a test's or fuzz
// target's own thread); only the queue of decoded calls is guarded
// (mPendingLock), since the domains may decode elsewhere. ConferenceServer:
// Start, Stop, Poll and the queries run on the owner's thread; the accept
// hook on the connection server's accepting thread; mConnectionsLock
// guards mConnections. A connection whose stack closed is noticed by Poll,
// taken off and freed on the work thread, its stack ended by the next Poll.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conference/ConferenceTestPeers.h"
#include "ErrorID.h"
#include "recording/SessionRecords.h"
#include "SmartPtr.h"
#include "engine/UserInformation.h"
#include "presentation/ServerKeys.h"
#include "reflection/Handle.h"
#include "replication/SourceSinkConnector.h"
#include "rpc/RPC_Server.h"
#include "stack/ControlConnector.h"
#include "support/ConnectionServer.h"
#include "threading/ThreadObj.h"
#include "transport/ConnectionSettings.h"

namespace al::test {

// The server's end of one participant's command channel: B53's server
// domain, which also says when the participant's own state has arrived (its
// incoming side is bound then, so the server's state can follow).
class ConferenceServerDomain : public ConferenceServerEnd {
public:
    ConferenceServerDomain() { mKeepRequests = false; }
    void Deserialize(sl::SerialScatterGather& package) override;

    // Runs on the receiving thread, under the domain lock, after the peer's
    // full state was read.
    std::function<void()> mOnPeerState;
};

// One participant as the session knows him.
struct ConferenceParticipant {
    ConferenceParticipant(uint32_t connection, std::unique_ptr<ConferenceServerDomain> domain)
        : mConnection(connection), mOwnedDomain(std::move(domain)), mDomain(*mOwnedDomain)
    {
    }

    // The connection's number in accept order, for the log.
    const uint32_t mConnection;
    const std::unique_ptr<ConferenceServerDomain> mOwnedDomain;
    ConferenceServerDomain& mDomain;
    bool mEntered = false;
    bool mLeft = false;
    varno::Handle mHandle;
    varno::UserInformation mRecord;
    std::set<varno::EventId> mEvents;
    std::set<std::pair<varno::Handle, varno::EventId>> mRoomEvents;
    std::set<std::pair<varno::Handle, varno::EventId>> mServicePointEvents;
};

class ConferenceSession {
public:
    static constexpr size_t kMaxParticipants = 64;
    static constexpr size_t kMaxElements = 256;
    static constexpr size_t kMaxNameBytes = 1024;

    using Log = std::function<void(const std::string&)>;
    // Called with the creator's session password, or empty when the
    // session asks for none any more.
    using PasswordHook = std::function<void(const std::string&)>;
    // Called when a decoded call waits for Drain (on the decoding thread).
    using Wake = std::function<void()>;
    // Called on the work thread when a participant has started receiving
    // from a service point of the given type, with the others sending on it:
    // his receiving domains are connected by then.
    using ReceiverHook = std::function<void(ConferenceParticipant&, varno::ServiceTypeId,
                                            const std::vector<ConferenceParticipant*>&)>;

    ConferenceSession(std::string sessionId, std::string initText, Log log, PasswordHook password = {},
                      Wake wake = {});
    ConferenceSession(const ConferenceSession&) = delete;
    ConferenceSession& operator=(const ConferenceSession&) = delete;

    // Set before the first participant comes.
    void SetReceiverHook(ReceiverHook hook) { mReceiverHook = std::move(hook); }
    // Requests of these names are dropped unanswered, one log line each, as
    // a server that never answers them would do. Set before the first one.
    void SetUnanswered(std::set<std::string> names) { mUnanswered = std::move(names); }
    // The participant's decoded calls queue for Drain from now on.
    void Add(ConferenceParticipant& participant);
    // His connection is gone: the others hear 33, his transfers end, the
    // requests waiting for him are refused (23).
    void Remove(ConferenceParticipant& participant);
    // Answers the queued calls in their order.
    void Drain();

    // The users in entry order.
    std::vector<varno::Handle> Users() const;
    bool HasPassword() const { return mHasPassword; }

    // The call's name, "call N" for a number beyond the forty.
    static std::string CallName(uint32_t number);
    // One log line of a call as it went between the server and a participant.
    static std::string Describe(const char* direction, const ConferenceParticipant& participant, const Recorded& call);

private:
    struct Room {
        varno::Handle handle;
        std::string name;
        bool flag = false;
        std::vector<varno::Handle> servicePoints;
    };
    struct ServicePoint {
        varno::Handle room;
        std::string name;
        varno::ServiceTypeId type = 0;
        // (user, transfer), in start order.
        std::vector<std::pair<varno::Handle, varno::Handle>> receiving;
        std::vector<std::pair<varno::Handle, varno::Handle>> sending;
    };
    struct Transfer {
        varno::Handle servicePoint;
        ConferenceParticipant* holder = nullptr;
        bool sending = false;
        bool receiving = false;
    };
    // A request waiting for its target's answer.
    struct Request {
        ConferenceParticipant* requester = nullptr;
        ConferenceParticipant* target = nullptr;
    };

    void HandleCall(ConferenceParticipant& from, const Recorded& call);
    void EnterSession(ConferenceParticipant& from, const Recorded& call);
    void CreateRoom(ConferenceParticipant& from, const Recorded& call);
    void QueryRoom(ConferenceParticipant& from, const Recorded& call);
    void CreateServicePoint(ConferenceParticipant& from, const Recorded& call);
    void QueryServicePoint(ConferenceParticipant& from, const Recorded& call);
    void Register(ConferenceParticipant& from, const Recorded& call);
    void RequestTransfer(ConferenceParticipant& from, const Recorded& call);
    void StartTransfer(ConferenceParticipant& from, const Recorded& call);
    void AnswerRequest(ConferenceParticipant& from, const Recorded& call);
    void RequestCancel(ConferenceParticipant& from, const Recorded& call);
    void CancelTransfer(ConferenceParticipant& from, const Recorded& call);
    void QueryUser(ConferenceParticipant& from, const Recorded& call);
    void CustomMessage(ConferenceParticipant& from, const Recorded& call);
    void DisconnectUser(ConferenceParticipant& from, const Recorded& call);
    void CloseSession(ConferenceParticipant& from);
    // Takes the transfer off its service point and tells the registrants
    // (28 for a sending end, 29 for a receiving one), then answers 22 to a
    // cancel request waiting for it.
    void EndTransfer(const varno::Handle& transfer);
    void Drop(ConferenceParticipant& from, const Recorded& call, const char* reason);

    // Sends one call and logs it.
    template <class Call, class... Args>
    void Send(ConferenceParticipant& to, uint32_t number, Call& call, const Args&... args);
    void SingleEvent(ConferenceParticipant& to, const varno::Handle& handle, varno::EventId id, hx::ErrorID error);
    void DoubleEvent(ConferenceParticipant& to, const varno::Handle& first, const varno::Handle& second,
                     const varno::Handle& third, varno::EventId id);

    ConferenceParticipant* FindUser(const varno::Handle& user) const;
    Room* FindRoom(const varno::Handle& room);
    ServicePoint* FindServicePoint(const varno::Handle& servicePoint);
    // Sends to every registrant of the id on the service point.
    void NotifyServicePoint(const varno::Handle& servicePoint, const varno::Handle& transfer,
                            const varno::Handle& user, varno::EventId id);

    const std::string mSessionId;
    const std::string mInitText;
    Log mLog;
    PasswordHook mPasswordHook;
    Wake mWake;
    ReceiverHook mReceiverHook;
    std::set<std::string> mUnanswered;
    bool mHasPassword = false;
    uint32_t mLastNumber = 0;
    std::vector<ConferenceParticipant*> mParticipants;
    // Entered and not left, in entry order.
    std::vector<ConferenceParticipant*> mUsers;
    std::vector<Room> mRooms;
    std::map<varno::Handle, ServicePoint> mServicePoints;
    std::map<varno::Handle, Transfer> mTransfers;
    std::map<varno::Handle, Request> mTransferRequests;
    std::map<varno::Handle, Request> mCancelRequests;

    std::mutex mPendingLock;
    std::deque<std::pair<ConferenceParticipant*, Recorded>> mPending;
};

// Both ends of a package path that a test builds by hand: a source that
// writes to what is connected to it and a sink whose WriteEvent the
// deriving class gives.
class PackagePlumbing : public sl::SourceSinkConnector {
public:
    ~PackagePlumbing() override { disconnect_all(); }
    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink) override { return ConnectSink(port, sink, nullptr); }
    hx::ErrorID ConnectSink(uint16_t port, sl::SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void DisconnectSink(uint16_t port, sl::SinkConnector& sink) override;
    void DisconnectAll(uint16_t port) override;
    uint32_t GetPendingBytes(sl::PriorityLevel) const override { return 0; }
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override { return {0, 0}; }
};

// How a ConferenceServer starts.
struct ConferenceServerOptions {
    // 0: a free one.
    uint16_t port = 0;
    // Eight digits that name server 5; empty: random ones.
    std::string sessionId;
    // DER; empty: the tests' first key.
    std::vector<unsigned char> privateKey;
    // Sent to every participant that enters, as kInitialText; empty: none.
    std::string initText;
    // The detection's probe is answered on the advertised port.
    bool probeFront = true;
    // The names of the requests the server never answers.
    std::set<std::string> unanswered;
    // Milliseconds in which nothing came from a participant after which
    // his connection is lost; 0: the stack's maximum time-out.
    uint32_t silenceMs = 0;
};

// The program's command line:
//   conference_server [--port N] [--session-id ID] [--key FILE]
//                     [--definitions FILE] [--init-text TEXT]
//                     [--silence-seconds N] [--unanswered CALL]...
struct ConferenceServerCommandLine {
    ConferenceServerOptions options;
    std::string keyFile;
    std::string definitionsFile;
};
// False, with the reason in error, for an unknown option, a missing value,
// a port that is no number from 1 to 65535, seconds that are no number
// from 1 to 86400, a call name of none of the requests or an option but
// --unanswered given twice.
bool ParseConferenceServerCommandLine(const std::vector<std::string>& arguments, ConferenceServerCommandLine& out,
                                      std::string& error);

class ConferenceServer {
public:
    static constexpr int32_t kServerId = 5;
    using Options = ConferenceServerOptions;
    using Log = ConferenceSession::Log;

    ConferenceServer(Options options, Log log);
    ~ConferenceServer();
    ConferenceServer(const ConferenceServer&) = delete;
    ConferenceServer& operator=(const ConferenceServer&) = delete;

    // Listens on 127.0.0.1; false (logged) when the key, the session id or
    // the listening failed.
    bool Start();
    // Closes every client and the listener; bounded.
    void Stop();
    // On the owner's thread, often: takes the accepted clients over and
    // notices closed ones.
    void Poll();

    uint16_t Port() const;
    const std::string& SessionId() const { return mSessionId; }
    // The definition text the clients install: 127.0.0.1, the port, the
    // pinned public key, id 5.
    std::string ServerDefinition() const;
    // Settings of a client that reaches the server directly and trusts its key.
    sl::CONNECTION_SETTINGS ClientSettings() const;
    // "conference-server listening 127.0.0.1:<port> session <id> server-id 5"
    std::string Banner() const;
    // The relayed ports, ascending.
    static std::vector<uint16_t> RelayedPorts();
    // What a relay writes of a received package: its bytes shared, the
    // level it arrived at carried on as the object's.
    static sl::SinkConnector::Package RelayCopy(const sl::SinkConnector::Package& package);
    // Whether a participant whose domain on port connects after the
    // others' is given their first packages on it: for the call domains,
    // whose first package numbers their call objects and holds no state.
    static bool CatchesUpLateDomains(uint16_t port);
    static uint16_t WindowManagerPort();
    // What the server keeps of one window manager's history.
    static constexpr size_t kMaxWindowHistoryBytes = size_t{64} << 20;
    // Connections held: accepted, and not yet freed after their end.
    size_t Connections() const;
    // Runs fn on the work thread and waits for it, bounded; false when it
    // did not run.
    bool OnWorkThread(const std::function<void(ConferenceSession&)>& fn);

    // Eight random digits whose pairs name server 5.
    static std::string RandomSessionId();
    // Whether the id is eight digits that name server 5.
    static bool NamesThisServer(const std::string& sessionId);
    // The key pair of a DER private key; false when it does not parse.
    static bool KeysOf(const std::vector<unsigned char>& privateKey, sl::test::ServerKeys& keys);

private:
    struct Connection;
    class RelayPoint;

    void Accepted(sl::ControlConnector& stack);
    void Relay(Connection& from, const sl::SinkConnector::Package& package);
    void KeepWindowHistory(Connection& from, const sl::SinkConnector::Package& package);
    // Under mConnectionsLock: the participant's connection, null once detached.
    Connection* ConnectionOf(const ConferenceParticipant& participant) const;
    void ViewerStarted(ConferenceParticipant& viewer, const std::vector<ConferenceParticipant*>& senders);
    // A receiving XML transfer started: its domain has connected, and sends
    // nothing that would bring it the others' first packages.
    void XmlReceiverStarted(ConferenceParticipant& receiver);
    void Detach(Connection& connection);
    // On the work thread, once he is detached: the connection goes.
    void Free(Connection& connection);
    void Schedule(std::function<void()> fn);

    Options mOptions;
    Log mLog;
    std::string mSessionId;
    sl::test::ServerKeys mKeys;
    std::unique_ptr<sl::test::ConnectionServer> mServer;
    hx::smart_ptr::Ptr<hx::threading::ThreadObj> mThread;
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mThreadInfo;
    std::unique_ptr<ConferenceSession> mSession;
    // Pings every participant, whose keep-alive (in his Connection) finds
    // him silent.
    sl::RPC_Server* mPinger = nullptr;
    std::atomic<bool> mStopping{false};
    mutable std::mutex mConnectionsLock;
    std::vector<std::unique_ptr<Connection>> mConnections;
    // Stacks of freed connections, ended by the next Poll (under
    // mConnectionsLock).
    std::vector<hx::smart_ptr::Ptr<sl::ControlConnector>> mGoneStacks;
    // Connections accepted so far, which number them (under mConnectionsLock).
    uint32_t mAccepted = 0;
    // Command domains made before any accept (under mConnectionsLock): the
    // accept hook runs under the stack's locks, and a domain made there
    // would take its own lock after them, the reverse of every send.
    std::vector<std::unique_ptr<ConferenceServerDomain>> mSpareDomains;
};

}  // namespace al::test

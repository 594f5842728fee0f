#pragma once

#include <netinet/in.h>
#include <sys/uio.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "mem/CachingAllocator.h"
#include "mem/MemoryAtomList.h"
#include "socket/SocketStream.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The bottom layer of the direct stacks: the stack's byte stream over one
// IP version 4 TCP connection, which it connects, takes as the first
// connection of its own listening socket, or takes over from the process-wide
// list of connections that a listening layer in hand-out mode accepted.
// Blocking socket work runs on pool threads (the workers); once connected
// the socket is non-blocking and watched by the SocketEventMultiplexer,
// which runs a pass on the layer-timer thread when it becomes ready.
// Reading is request-driven: the layer above asks for an exact byte count
// and gets exactly those bytes as one package; a request that the bytes
// already received or waiting in the socket cover is served at once.
// Writing is queue-driven: the queued packages are sent with gathered writes
// as far as the socket takes them, at once, and the rest once it is
// writable; what the layer-timer thread writes goes at its next pass, so
// that the packages of one pass share their writes. A pass reads or writes
// while the socket has bytes or room, up to a bound per pass.
//
// Threads and locks: Connect, Listen, Accept, Close, Read and Write come from
// the layers above; workers on pool threads; receive and send passes and
// OnStackRemoved on the layer-timer thread (Read and Write also run passes on
// their caller's thread). The stack's three locks, taken together only in
// the order read, write, control (mControlLockRef, mDataLockRef,
// mStateLockRef): the read lock guards the read requests and received bytes,
// the write lock the write queue and the sending flag, the control lock the
// state, the close reason and every change of the socket descriptors.
// Notifications are made with locks held: OnReadFinish with the read lock,
// OnWriteFinish with the write lock, all others with all three.
class TcpIpDirectLayer_w_Select : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    using Package = LayerCallBacks::Package;

    // One queued package; the data shrinks from the front as it goes out.
    class OverlappedData : public hx::smart_ptr::Obj,
                           public hx::mem::CachingAllocator<OverlappedData, 1, 16350> {
    public:
        OverlappedData(int socket, const Package& package) : mSocket(socket), mPackage(package) {}

        int mSocket;
        Package mPackage;
    };

    // Progress of the socket work.
    enum SocketStage : int32_t {
        POLLED = 0,     // registered with the multiplexer
        CONNECTED = 1,  // peer socket connected, not polled
        ADOPTED = 2,    // an accepted socket taken over, not yet set up
        LISTENING_SOCKET = 3,
        BOUND = 4,
        CREATED = 5,
        IDLE = 6,  // no socket held
        FRESH = 7,
    };

    static constexpr int32_t g_defaultPort = 1911;
    // Listen modes from here on hand every accepted connection out.
    static constexpr int32_t kHandOutMode = 2;

    TcpIpDirectLayer_w_Select();
    // Stops its workers and polling and closes what is still open, without
    // notifying: the layers above may be gone already.
    ~TcpIpDirectLayer_w_Select();

    void ConnectCallBacks(const LayerCallBacks& callbacks);
    // The callbacks registered with this layer: the owner's property strings
    // go up the chain from here.
    LayerCallBacks CallBacksAbove() const;
    // Carries the byte stream through stream from the next Connect on; set
    // while the layer is closed.
    void SetStream(std::unique_ptr<SocketStream> stream) { mStream = std::move(stream); }
    // The results come by OnConnect. 0, or sl_WrongNetworkSettings for a
    // port outside 0 to 65535 (nothing started then).
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    // The results come by OnListen, then OnConnect (mode below 2) or OnAccept.
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode);
    // Takes over the connection the handle names; the result comes by
    // OnConnect. sl_ConnectionClosed when the handle names none.
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    // The end is reported by the final notification of the operation under
    // way; the first reason stays.
    void Close(hx::ErrorID reason);
    hx::ErrorID Write(Package& package);
    hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done);
    uint32_t GetScheduledBytes() const { return mScheduledBytes.load(); }
    uint32_t getReadyReadBytes() const { return mReadyBytes.load(); }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer);
    hx::ErrorID LayerInit();
    hx::ErrorID LayerExit() { return hx::NoError; }
    // The layer works by readiness polling, not by completion notices.
    static constexpr bool UsesOverlappedIO() { return false; }

    // What the multiplexer asks and calls.
    int GetPeerSocket() const { return mPeerSocket.load(); }
    int GetHostSocket() const { return mHostSocket.load(); }
    bool HasPendingRead() const;
    bool HasPendingWrite() const;
    // Each moves at most kSocketPassBytes and returns the bytes moved.
    uint32_t OnSend();
    uint32_t OnReceive();
    // The socket reported the end of the peer's bytes or a failure while no
    // read waited: the next read finds out, even with no bytes announced.
    void NoteReadEnd() { mReadEnded = true; }
    void OnStackRemoved(hx::ErrorID unused);

    SocketStage GetSocketStage() const { return mSocketStage.load(); }

    // An IP version 4 socket address of host and port: an empty host is the
    // local host's address, a null one any address; a host is read as dotted
    // numbers, as the eight hexadecimal digits of a listen text, or looked
    // up by name ("unknown host: " logged and all ones left when that fails).
    static void SetAddress(const char* host, uint16_t port, sockaddr_in* address, const char* protocol);
    // The address of a host text without a name lookup: dotted numbers or
    // the hexadecimal native value that a listen text carries.
    static std::optional<in_addr_t> ParseAddressText(const std::string& host);
    // "<unknown peer>" or "a.b.c.d:port".
    static std::string GetPeerName(int socket);
    // A TCP port that the system has free now; 0 when it cannot tell.
    static uint16_t GetFreePort();
    // 0, or sl_WrongID unless the id has 8 letters or digits (up to 8 with
    // acceptShorter).
    static hx::ErrorID CheckSessionID(const std::string& id, bool acceptShorter);
    // The hand-out list: handles filed and not taken over yet.
    static size_t AcceptingSocketCount();

    friend std::ostream& operator<<(std::ostream& os, const TcpIpDirectLayer_w_Select& layer);

private:
    struct WorkerGate;
    // A worker step run on the pool while the layer exists.
    using Step = void (TcpIpDirectLayer_w_Select::*)();
    class WorkerJob;
    static void RunWorker(const std::shared_ptr<WorkerGate>& gate, Step step);
    void StartWorker(Step step);
    // In place of a step that the pool, ending, never ran: the operation
    // under way fails, reported as a failed step reports it.
    void WorkerRefused();

    void ConnectingWorker();
    void ListeningWorker();
    void ConnectedWorker();
    // The connecting worker once the socket is connected: the stream's
    // handshake, then the report.
    void OpenedWorker(int socket);
    void DialingWorker();
    void AcceptLoop();
    // A socket call of a worker failed: logs what with the system error,
    // closes with that error and shuts down.
    void WorkerFailed(int line, const char* what);
    void ShutDown();
    void ReleaseSockets();
    void DropQueues();
    uint32_t SendPass();
    // The bytes of the queued packages, front first, into mGather as far as
    // it goes; their count.
    uint64_t GatherQueued();
    // Takes the sent bytes off the queued packages and reports each package
    // they covered written.
    void FinishSent(uint32_t sent);
    void DeliverFromInQueue();
    // One receive call into free room; the bytes it took, filled set when
    // they filled all the room.
    uint32_t ReceiveOnce(bool& filled);
    void TakeTarget(const CONNECTION_SETTINGS& settings);
    static void ApplySocketOptions(int socket);
    std::string ListenText();
    // Under the control lock: ends the blocking call a worker waits in.
    void AbortBlockingCalls();
    // Closes the hand-out entries this layer filed that nobody took.
    void CloseUnclaimedSockets();

    hx::threading::Lockable* ReadLock() const { return mControlLockRef; }
    hx::threading::Lockable* WriteLock() const { return mDataLockRef; }
    hx::threading::Lockable* ControlLock() const { return mStateLockRef; }
    // The three locks, in their order, for a scope.
    class AllLocks {
    public:
        explicit AllLocks(const TcpIpDirectLayer_w_Select& layer)
            : mRead(layer.ReadLock()), mWrite(layer.WriteLock()), mControl(layer.ControlLock())
        {
        }

    private:
        hx::threading::BasicLock<> mRead;
        hx::threading::BasicLock<> mWrite;
        hx::threading::BasicLock<> mControl;
    };

    void NotifyConnect(hx::ErrorID error);
    void NotifyListen(hx::ErrorID error, const std::string& text);
    void NotifyAccept(hx::ErrorID error, AcceptHandle handle);
    void NotifyClose(hx::ErrorID error);
    void NotifyReadFinish(hx::ErrorID error, Package& package);
    void NotifyWriteFinish(hx::ErrorID error, Package& package);

    struct AcceptedSocket {
        int socket;
        const TcpIpDirectLayer_w_Select* filer;
    };
    static std::map<AcceptHandle, AcceptedSocket> m_acceptingSocketList;
    static hx::threading::Lockable m_acceptingSocketListLock;

    LayerCallBacks mUp;                     // under all three locks
    hx::ErrorID mCloseReason = hx::NoError;  // control lock
    std::string mAddress;
    int32_t mPort = 0;
    int32_t mListenMode = 0;
    std::atomic<int> mHostSocket{-1};
    std::atomic<int> mPeerSocket{-1};
    std::deque<uint32_t> mReadRequests;  // read lock
    hx::mem::MemoryAtomList mReceived;   // read lock: received bytes, then free room
    std::atomic<uint32_t> mReadyBytes{0};
    std::atomic<bool> mReadEnded{false};
    std::atomic<uint32_t> mScheduledBytes{0};
    std::atomic<SocketStage> mSocketStage{FRESH};
    int32_t mReceiveDepth = 0;                                     // read lock
    bool mSending = false;                                         // write lock
    // A pass to send the queue is asked for (write lock).
    bool mFlushAsked = false;
    std::deque<hx::smart_ptr::Ptr<OverlappedData>> mWriteQueue;  // write lock
    std::vector<iovec> mGather;                                    // write lock
    std::vector<iovec> mPieces;                                    // write lock
    std::shared_ptr<WorkerGate> mWorkerGate;
    std::unique_ptr<SocketStream> mStream;  // none: plain TCP
};

}  // namespace sl

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "replication/SinkConnector.h"
#include "SmartPtr.h"
#include "replication/SourceConnector.h"
#include "replication/TransportProperties.h"
#include "command_line/CommandLineInterface.h"
#include "stack/ControlConnector.h"
#include "stack/TransportStackPolicy.h"
#include "threading/AutoEvent.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// What every stack type shares above its layer chain: the control
// operations and their completion callbacks, the port table, the send path
// with its per-level statistics and the receive path with its read queue.
// BottomStack<t_layer> adds the chain and supplies the calls into its top
// layer; this part is compiled once for all stack types.
//
// Threads and locks: control operations come from any thread and take
// mControlLock, mDataLock and mStateLock in this order (see
// TransportStackPolicy). mDataLock also guards every call into the top
// layer but that of a layer that frames packages apart (TopFrameApart); the statistics are atomic, so getters read them
// without it. The port table and the read queue have locks of their own:
// the port table's is never held with another stack lock, the read queue's
// is taken after mDataLock when at all together, and deliveries to the
// domains run with no lock of the stack held. mPendingLock guards only the
// pointer mPendingEvent, mBandwidthLock only the bandwidth cache, and the
// settings' own lock the password parameters that property strings write;
// these three are never held while another lock is taken. Callbacks come on
// the layers' threads and take no control lock.
//
// A stack that listens in accepting mode hands each accepted connection to a
// stack of its own type, kept in mAcceptedStacks (under mAcceptedLock) from the
// accept until its close, announced through mAcceptEvent once connected and
// released on a pool thread after its close; the table has a lock of its own
// (mAcceptedLock).
class StackFrame : public ControlConnector, public SinkConnector, public SourceConnector {
public:
    using Package = SinkConnector::Package;
    static constexpr int kLevels = kPriorityLevels;

    // ControlConnector
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode) override;
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) override;
    hx::ErrorID Close(hx::ErrorID reason) override;
    // Takes over the accepted connection that the handle names.
    virtual hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    // Ends the owner's hold on a stack made by a builder, once no other
    // thread is inside a locked section; the stack goes when its last
    // reference does. A stack held only through Ptr is ended by its Ptrs.
    void DeleteThis() override;
    void SetUpperVersions(const ClassVersionList& upper) override;
    using ControlConnector::Wait;
    bool Wait(const std::list<State>& states, uint32_t ms, bool serve) const override;
    Bandwidth GetBandwidth() const override;
    int32_t GetLatency() const override;
    void GetListenAddress(std::string& address) const override;
    ClassVersion GetPeerVersion(const std::string& name) const override;
    Counts GetScheduledPackets(int level) const override;
    Counts GetSentPackets(int level) const override;
    Counts GetReceivedPackets() const override;
    std::ostream& Print(std::ostream& os) const override;
    bool IsClosed() const override { return StackState() == CLOSED; }
    bool IsListening() const override { return StackState() == LISTENING; }
    bool IsAccepting() const override { return StackState() == ACCEPTING; }
    bool IsConnecting() const override { return StackState() == CONNECTING; }
    bool IsConnected() const override { return StackState() == CONNECTED; }
    bool IsClosing() const override { return StackState() == CLOSING; }
    SourceConnector* GetTopSourceConnector() override { return this; }
    SinkConnector* GetTopSinkConnector() override { return this; }

    // SourceConnector: domains that receive from the peer connect here.
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID Notifying(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink,
                                         const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    hx::ErrorID Notifying(uint16_t port, SinkConnector& sink,
                          const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    void DisconnectSink(uint16_t port, SinkConnector& sink) override;
    void DisconnectAll(uint16_t port) override;

    // SinkConnector: domains that send to the peer write here.
    // The bytes under way at the level (9: all levels); UINT32_MAX when more.
    uint32_t GetPendingBytes(PriorityLevel level) const override;
    // The outgoing pair of GetBandwidth.
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override;
    void WriteEvent(Package& package) override;
    void StopReceive(uint16_t port) override;
    void StartReceive(uint16_t port) override;

    // The callbacks registered with the top layer, context the stack.
    static void OnWriteFinish(hx::ErrorID error, Package& package, void* stack);
    static void OnReadFinish(hx::ErrorID error, Package& package, void* stack);
    static void OnConnect(hx::ErrorID error, void* stack);
    static void OnListen(hx::ErrorID error, const std::string& address, void* stack);
    static void OnClose(hx::ErrorID error, void* stack);
    // A failure ends the listening; an accepted connection goes to a new
    // stack of this stack's type.
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* stack);
    static void OnGetProperties(std::string& properties, void* stack);
    // Keeps the password parameters, then tells the stack that accepted this
    // one the whole text and the owner the text without key material.
    static hx::ErrorID OnSetProperties(std::string& properties, void* stack);
    // The delivery of the read queue; a layer-timer callback.
    static void TimedReadEvent(void* stack, const uint64_t& now);
    // A connect or accept that has not ended by its deadline closes with
    // sl_TimeOut; a layer-timer callback under mControlLock.
    static void TimedConnectCheck(void* stack, const uint64_t& now);

    // Slots of a listening stack on the signals of the stacks it accepted.
    void OnNewStackConnect(hx::ErrorID error, ControlConnector* stack);
    void OnNewStackClose(hx::ErrorID error, ControlConnector* stack);
    void OnSetPropertiesListener(std::string properties, ControlConnector* sender);
    // An accepted stack's address and a reference to it; the deletion job
    // drops the reference where it runs.
    using AcceptedEntry = std::pair<const StackFrame*, hx::smart_ptr::Ptr<ControlConnector>>;
    // On a pool thread (or the thread that ends the pool): waits until no
    // thread is inside the accepted stack's locks, then drops the reference.
    static void OnNewStackDelete(AcceptedEntry* entry);

    // Takes the password parameters ("passwordRequired", "pwdDevKey",
    // "pwdSalt") into mConnectionSettings; absent or unreadable ones leave
    // the stored values as they were.
    void processProperties(const std::string& properties);

    // The port table entry of a port: (receive count, record); (0, null)
    // when the port has none.
    std::pair<int32_t, hx::smart_ptr::Ptr<TransportProperties>> GetPortEntry(uint16_t port) const;
    size_t GetPortCount() const;
    // The stacks accepted and not yet closed.
    std::vector<hx::smart_ptr::Ptr<ControlConnector>> GetAcceptedStacks() const;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> GetPendingEvent() const;
    bool HasReadTimer() const;

    // Settings of the last listen, connect or accept; written under the
    // three locks and, for the password parameters, under the settings' own
    // lock.
    CONNECTION_SETTINGS mConnectionSettings;
    hx::threading::Lockable mControlLock;
    hx::threading::Lockable mDataLock;
    hx::threading::Lockable mStateLock;
    // The versions offered to the peer, the upper part of them, and the
    // peer's (filled by the negotiation layer). Written before the stack is
    // shared or under the three locks; the upper part also under
    // mAcceptedLock, which accepted stacks read it under.
    ClassVersionList mVersions;
    ClassVersionList mUpperVersions;
    ClassVersionList mPeerVersions;
    std::atomic<int32_t> mListenMode{0};

protected:
    StackFrame();
    ~StackFrame() override = default;

    // The eight callbacks with this stack as context.
    LayerCallBacks FrameCallBacks();
    // The end of a stack, called first by the stack type's destructor: closes
    // itself and its accepted stacks with sl_UserCancelsConnection, waits
    // (bounded) for the chain and the accepted stacks to close and for a
    // running delivery, and removes the read timer, so that no late timer
    // callback reaches the freed stack.
    void Teardown();

    // What the stack type supplies: its own level's state and the calls into
    // its top layer (each made with the three locks held, Write with
    // mDataLock).
    virtual State StackState() const = 0;
    virtual void SetStackState(State state) = 0;
    virtual hx::ErrorID TopWrite(Package& package) = 0;
    // A top layer that frames packages apart from the data lock and hands
    // them on itself: TopFrameApart, without the data lock.
    virtual bool TopFramesApart() const = 0;
    virtual hx::ErrorID TopFrameApart(Package& package) = 0;
    virtual hx::ErrorID TopListen(const CONNECTION_SETTINGS& settings, int mode) = 0;
    virtual hx::ErrorID TopConnect(const CONNECTION_SETTINGS& settings) = 0;
    virtual hx::ErrorID TopAccept(const CONNECTION_SETTINGS& settings, AcceptHandle handle) = 0;
    virtual void TopClose(hx::ErrorID reason) = 0;
    virtual void TopEnumerate(ClassVersionList& own, ClassVersionList& peer) = 0;
    // Without any lock: destroys what the bottom layer retired at the last
    // connect, which it could not destroy under the locks.
    virtual void FreeRetiredBottom() = 0;
    // A new stack of the same type, for an accepted connection.
    virtual hx::smart_ptr::Ptr<StackFrame> NewStack() const = 0;
    virtual int LayerCount() const = 0;
    virtual std::ostream& PrintBottomLayer(std::ostream& os) const = 0;

    // The owner's reference of a stack made by a builder; DeleteThis drops it.
    hx::smart_ptr::Ptr<ControlConnector> mOwnerReference;

private:
    // The three locks in their order, for a scope.
    class AllLocks {
    public:
        explicit AllLocks(const StackFrame& stack)
            : mControl(stack.mControlLock), mData(stack.mDataLock), mState(stack.mStateLock)
        {
        }

    private:
        hx::threading::BasicLock<> mControl;
        hx::threading::BasicLock<> mData;
        hx::threading::BasicLock<> mState;
    };

    struct SortedPropertieList {
        hx::threading::Lockable mLock;
        std::map<uint16_t, std::pair<int32_t, hx::smart_ptr::Ptr<TransportProperties>>> mEntries;
    };

    // Operation and rule of an open operation's wait for the last
    // notification's deliveries.
    enum class WaitRule { Unbounded, UntilAStepTimesOut, InSteps };
    void WaitForDeliveries(WaitRule rule) const;
    bool DeliveriesPending() const;
    hx::ErrorID StartOperation(State next, const CONNECTION_SETTINGS& settings,
                               const std::function<hx::ErrorID()>& top);
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> RenewPendingEvent();
    // The emission that got the renewed event has returned; the stack
    // itself may be gone by then.
    static void EndPendingEmission(const hx::smart_ptr::Ptr<hx::threading::CountableEvent>& event);
    void ResetTraffic();
    // Accepting: a stack for the connection, in the table before its Accept.
    void TakeAccepted(AcceptHandle handle);
    static void QueueDeletion(AcceptedEntry entry);
    // Asks the accepted stacks to close, in ascending key order; their close
    // reports take them out of the table.
    void CloseAcceptedStacks();
    // The figures of a property text, defaults where it has none.
    struct BandwidthFigures {
        Bandwidth mBandwidth{{40000, 0}, {40000, 0}};
        int32_t mLatency = 250;
    };
    BandwidthFigures ReadBandwidthFigures(const std::string& properties) const;
    // The send path of a top layer that frames packages apart: the package
    // is counted before it is framed, so that a report of its write always
    // finds it, and uncounted when the layer refuses it; the data lock is
    // not taken.
    void WriteFramedApart(Package& package);
    // The scheduled counts of the level, by one package of bytes up
    // (change 1) or down (-1).
    void CountScheduled(int level, uint64_t bytes, int change);
    // Attaches the record of the package's port; false, with a log line,
    // when the port has no entry.
    bool AttachPortRecord(SerialScatterGather& package);
    // Its slow part: the table under its lock, then this thread's cache.
    [[gnu::noinline]] bool AttachUncachedPortRecord(SerialScatterGather& package);
    // A write reported finished without the data lock, or with an error.
    [[gnu::noinline]] void FinishWriteOutsideWrite(hx::ErrorID error, Package& package);
    // Under mDataLock: the package's write finished, whether it is the one
    // in hand or a scheduled one.
    void MarkWritten(const Package& package);
    [[gnu::noinline]] void MarkScheduledWritten(const Package& package);
    // Under mDataLock: a package's write finished.
    [[gnu::always_inline]] inline void MoveToSent(int level, uint64_t bytes);
    void ArmReadTimer();
    // Under the three locks: a connect or accept starts, and must end
    // within the frame level's maximum time-out.
    void ArmConnectDeadline();
    // Under mControlLock on the timer thread: the close of a connect past
    // its deadline, once the other two locks are free.
    bool CloseTimedOutConnect(uint64_t now);
    // Delivers first (when given), then the read queue until it is empty;
    // the caller has set kDelivering.
    void DeliverReadQueue(Package* first);
    // The biased thread's report: delivered at once when nothing is queued
    // and no run is under way.
    void BiasedRun(Package& package);
    // After a biased run that found others: queues the package it could not
    // deliver (when given) and goes on as the run that delivers the queue
    // when it was handed one, or when nobody else delivers what waits.
    [[gnu::noinline]] void EndBiasedRun(Package* undelivered);
    // Under mReadQueueLock, by a thread that has just taken kDelivering: ends
    // another thread's bias. False when that thread's run may be under way;
    // the run is then handed to it.
    bool RevokeRunBias();
    // A read reported here is delivered by the read timer, never by the
    // reporting thread.
    bool ReportGoesToTimer() const;
    // A read that cannot start a run of its own at once: queued, and
    // delivered by the run under way, by a run started here or by the timer.
    [[gnu::noinline]] void QueueRead(hx::ErrorID error, Package& package);
    // Takes the read queue and delivers what it held; the caller holds the run.
    [[gnu::noinline]] void DeliverQueued();
    // Ends the run once no package waits; false when the queue must be
    // taken first.
    bool EndDeliveryRun();
    void Deliver(Package& package);
    // By the delivery run, as a package is taken for delivery.
    [[gnu::always_inline]] inline void CountReceived(const Package& package);
    // Waits, up to the deadline, while the condition holds.
    static void WaitWhile(const std::function<bool()>& condition, uint64_t deadline);

    // Before every member that holds packages, so it goes after them.
    SortedPropertieList mPortProperties;
    // Renewed, under the table's lock, whenever an entry goes; senders
    // compare it with the version of the entries they cached.
    std::atomic<uint64_t> mPortTableVersion;

    hx::threading::Lockable mReadQueueLock;
    std::deque<Package> mReadQueue;
    // The packages a delivery run has taken out of the queue; only that run
    // uses it.
    std::deque<Package> mDeliveryBatch;
    unsigned mReadTimer = 0xFFFFFFFF;
    // The check of the connect under way: its timer, which the connect's end
    // drops and whoever exchanges it away owns; its deadline on the layer
    // timer's clock (microseconds, under mControlLock); whether the check
    // closed the connect.
    std::atomic<unsigned> mConnectTimer{0xFFFFFFFF};
    uint64_t mConnectDeadline = 0;
    std::atomic<bool> mConnectTimedOut{false};
    // The connect has ended: its check goes, without waiting for a run.
    void DropConnectCheck();
    // kDelivering: a delivery run is under way; others only queue.
    // kQueued: mReadQueue holds packages. A report that finds neither (the
    // usual case) starts its run without mReadQueueLock; everything else
    // changes the word under that lock, and a run ends without the lock
    // only while nothing was queued.
    // kBiasedRunTaken: the biased reporter's run below was made a regular
    // run holding kDelivering, to be ended by that reporter.
    static constexpr uint32_t kDelivering = 1;
    static constexpr uint32_t kQueued = 2;
    static constexpr uint32_t kBiasedRunTaken = 4;
    std::atomic<uint32_t> mReadState{0};
    // The thread that reports nearly every read (the first to report) runs
    // its deliveries without a locked instruction: it announces its run in
    // mBiasedRunning with a plain store and then looks at mReadState. Any
    // other thread about to start a run ends the bias for good first, under
    // mReadQueueLock, with a process-wide barrier: from then on it sees the
    // announcement, and a run it finds under way is handed the queue.
    // mRunBias: null until the first report, then that thread's tag, or the
    // mark of no bias.
    std::atomic<const void*> mRunBias{nullptr};
    // Written only by the biased thread.
    std::atomic<bool> mBiasedRunning{false};
    // The write signal of the port delivered last; the delivery run's own.
    uint16_t mDeliveryPort = 0;
    SourceConnector::WriteSignal* mDeliverySignal = nullptr;

    mutable std::mutex mPendingLock;
    hx::smart_ptr::Ptr<hx::threading::CountableEvent> mPendingEvent;
    // Raised with each new event; lowered, under mPendingLock, by the first
    // look that finds its emission over and nothing outstanding.
    mutable std::atomic<bool> mPendingMayBeOutstanding{false};

    std::string mListenAddress;  // under mStateLock
    // Guards the accepted stacks' table, the first role and the upper
    // versions they are given. Taken by the accepted stacks' reports, which
    // hold their own stack locks, so no lock of another stack is ever taken
    // under it; the listening stack's own locks may be held before it.
    mutable hx::threading::Lockable mAcceptedLock;
    std::map<uintptr_t, hx::smart_ptr::Ptr<ControlConnector>> mAcceptedStacks;  // under mAcceptedLock
    // The first accepted connection's role was given out and its Accept did
    // not fail; neither its close nor a new Listen gives it back.
    bool mFirstRoleGiven = false;  // under mAcceptedLock
    // The whole property text, key material included, for the stack that
    // accepted this one.
    PropertySignal mListenerPropertyEvent;

    // Reads the figures out of property texts; its own lock covers a parse.
    mutable hx::commandLineInterface mPropertyParser{0, nullptr, nullptr, true};
    mutable std::mutex mBandwidthLock;
    // The cache, its time and whether it was filled since the last reset.
    mutable BandwidthFigures mBandwidthCache;
    mutable uint64_t mLastBandwidthQuery = 0;
    mutable bool mBandwidthKnown = false;

    // The package whose top-layer Write runs now, under mDataLock. A layer
    // that reports it written inside Write needs no entry in the maps.
    struct InWrite {
        const SerialScatterGather* mPackage = nullptr;
        uint64_t mBytes = 0;
        int mLevel = 0;
        bool mFinished = false;
    };
    InWrite mInWrite;  // under mDataLock
    // Guards the scheduled packages and every change of the send counts;
    // taken last, around nothing else.
    mutable std::mutex mScheduleLock;
    std::map<const SerialScatterGather*, uint64_t> mScheduledPackages[kLevels];  // under mScheduleLock
    // Written under mScheduleLock, read without it.
    std::array<std::atomic<uint64_t>, kLevels> mScheduledCount{};
    std::array<std::atomic<uint64_t>, kLevels> mScheduledBytes{};
    std::array<std::atomic<uint64_t>, kLevels> mSentBytes{};
    std::array<std::atomic<uint64_t>, kLevels> mSentPackets{};
    // Written only by the delivery run (the holder of kDelivering), read
    // without a lock. They only grow: a reset takes the counts of its moment
    // as the new zero, so it needs no hold on a run.
    std::atomic<uint64_t> mReceivedBytes{0};
    std::atomic<uint64_t> mReceivedPackets{0};
    std::atomic<uint64_t> mReceivedBytesZero{0};
    std::atomic<uint64_t> mReceivedPacketsZero{0};
};

}  // namespace sl

#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "reflection/AdressLabel.h"
#include "Lockable.h"
#include "reflection/OutgoingMessageContext.h"
#include "rpc/RPC_ServerContext.h"
#include "reflection/RpcCall.h"
#include "reflection/TypeRepository.h"
#include "reflection/XmlMessage.h"
#include "replication/QoSBindings.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "replication/SourceSinkConnector.h"
#include "mem/BitArray.h"

namespace sl {

class IExternizable;
class NameResolution;
class ObjectRepository;
class RPCServerBios;
namespace presentation {
class IntrospectorServer;
}

// The endpoint through which remotely visible objects are reached by XML
// call messages. One server holds the objects of one node in the object
// repository of its introspector, and owns three objects of its own: the
// built-in object, the name resolution and the introspector.
// As a source it sends its packages on port 0 to the sinks attached there;
// as a sink it receives the packages of the sources it is attached to. A
// peer is known by the sink id of its sink: its channel.
// Made with Create and ended with Destroy (the server holds a reference to
// itself until then). Any thread. The server lock is the recursive lock of
// the sink part, taken before a connected sink's lock; it guards the sink
// set and mask and the built-in objects' pointers. The repository has its
// own reader/writer lock, the network address is read under the name
// resolution's lock.
class RPC_Server : public SourceSinkConnector, public hx::smart_ptr::Obj {
public:
    using ChannelSignal = hx::delegate::signal1<int, void, true>;

    static constexpr uint32_t TIMER_EVENT_PERIOD_MS = 48;
    static constexpr uint32_t PING_PERIOD_MS = 2500;
    static constexpr uint32_t MAX_TIME_WITHIN_RPC_QS = 10000;

    // name is the node's name: its network address is name followed by "/"
    // until the name resolution gives it another.
    RPC_Server(const std::string& name, bool rootNode, bool sendPing);
    RPC_Server(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository, bool rootNode,
               bool sendPing);
    ~RPC_Server() override;
    RPC_Server(const RPC_Server&) = delete;
    RPC_Server& operator=(const RPC_Server&) = delete;

    static RPC_Server* Create(const std::string& name, bool rootNode, bool sendPing);
    static RPC_Server* Create(const std::string& name, hx::smart_ptr::Ptr<TypeRepository>& typeRepository,
                              bool rootNode, bool sendPing);
    // Shuts the server down, drops its reference to itself and nulls the
    // caller's pointer; a null pointer does nothing.
    static void Destroy(RPC_Server*& server);
    // Removes and tells every registered object, waits 10 ms without the
    // lock, then deletes the built-in objects. Safe to call more than once.
    void ShutDown();
    // How ShutDown waits (null: sleeping, the default); returns the one
    // replaced. Tests step their clock instead.
    using WaitFunction = void (*)(uint32_t ms);
    static WaitFunction SetShutDownWait(WaitFunction wait);
    // The clock of dispatch timings, ticks and pings in microseconds: the
    // layer timer's, or the monotonic clock without one.
    static uint64_t NowQs();
    // A name or text a peer sent, as it goes into a log line.
    static std::string LoggedName(const std::string& text);

    // Attach a sink to a port (port 0 receives the server's calls) and
    // announce it with the added-channel signal.
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID Notifying(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    hx::ErrorID ConnectSink_wo_Notifying(uint16_t port, SinkConnector& sink,
                                         const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    hx::ErrorID Notifying(uint16_t port, SinkConnector& sink,
                          const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    // Detaches the sink and fires the removed-channel signal outside the
    // locks; a sink that is not attached is logged and nothing fires.
    void DisconnectSink(uint16_t port, SinkConnector& sink) override;
    // Detaches every attached sink as DisconnectSink does.
    void DisconnectAll(uint16_t port) override;

    // Connects this server and a peer in both directions on port 0: sink
    // receives this server's packages, this server those of source. Both
    // wirings exist before either side is notified.
    void Connect(SinkConnector& sink, SourceConnector& source);
    void Connect(SinkConnector& sink, SourceConnector& source,
                 const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread);
    void Connect(SinkConnector& sink, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& sinkThread,
                 SourceConnector& source, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& sourceThread);
    void Disconnect(SinkConnector& sink, SourceConnector& source);

    bool IsConnected(int channel) const;
    // Sends the subscription request of object to the channel on which its
    // path lives, found by the name resolution (resolve: fall back to the
    // default route); the channel, or negative when none was found.
    int Subscribe(const IExternizable* object, bool resolve);
    // The server keeps no send queue of its own: 0.
    uint32_t GetPendingBytes(PriorityLevel level) const override;
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override;
    // Receives one call package and dispatches its commands, in document
    // order, under the server lock: object commands to the object registered
    // under the path (the server's own network address cut off), static
    // commands to static methods of registered types.
    void WriteEvent(Package& package) override;
    // Sends a written call to the label's channels and empties the message;
    // false after ShutDown or while a command is open. A label without a
    // usable destination sends nothing and succeeds.
    bool TrySendMessage(const AdressLabel& label, XmlMessage& message);
    // Sends a call of a static function of a remote class to the label's
    // channels; the label's path names the class. Class and method names
    // the label lacks come from the type repository's static functions.
    template <class F, class... Args>
    void RemoteInvoke(const AdressLabel& label, F function, const Args&... args);
    void ClearStatistic();

    // One-shot private timer of an object, due delayMs after the last tick;
    // the key is the due time in milliseconds.
    uint64_t SubscribeTimer(uint32_t delayMs, IExternizable* object);
    // Removes one entry of that key and object; none: nothing happens.
    void UnsubscribeTimer(uint64_t key, const IExternizable* object);
    // The server timer's callback on the layer-timer thread, every
    // TIMER_EVENT_PERIOD_MS; now is the tick's start in microseconds. A pass
    // that finds the server lock taken by another thread is left to a later
    // tick.
    static void OnTimerEvent(void* server, const uint64_t& now);
    // The server lock: objects' domain lock.
    const hx::threading::Lockable& GetDomainLock() const { return *this; }

    // Statistics, from construction or the last ClearStatistic.
    std::atomic<uint32_t> mReceivedMessages{0};
    std::atomic<uint64_t> mReceivedBytes{0};
    std::atomic<uint32_t> mFailedCalls{0};
    std::atomic<uint32_t> mSentMessages{0};
    std::atomic<uint64_t> mSentBytes{0};
    std::atomic<uint32_t> mSentEvents{0};
    std::atomic<uint32_t> mSentRequests{0};
    std::atomic<uint32_t> mSentResponses{0};
    std::atomic<uint32_t> mSentOtherCalls{0};
    // The live containers: hold the server lock while reading them.
    const hx::StatBitArray& GetConnectedClientsMask() const { return mConnectedClientsMask; }
    std::set<SinkConnector*>& GetSinkConnectorList() { return mSinkConnectorList; }
    ChannelSignal& GetAddedSinkConnectorEvent() { return mAddedSinkConnectorEvent; }
    ChannelSignal& GetRemovedSinkConnectorEvent() { return mRemovedSinkConnectorEvent; }

    // Publishes the object under its path and tells it; a taken path leaves
    // everything unchanged, unless a peer's message made the object there
    // and this one was made here: that one leaves the server then.
    void AssignObject(IExternizable* object);
    // Removes the object (only when its path holds this object) and tells it.
    // Under the server's lock, so a call dispatched on another thread has
    // finished with the object before its owner can end it.
    bool RemoveObject(IExternizable* object);
    bool RemoveObject(const std::string& name);
    // Moves a registration; false when the old path does not hold the object
    // or the new path is taken (a peer's value there gives way to an object
    // made here, as in AssignObject).
    bool RenameObject(const std::string& oldName, const std::string& newName, const IExternizable* object);

    // Keeps a count that a dispatched call took of an object until the
    // outermost dispatch has let go of the server's lock: the object may end
    // with it, and its end may wait for a thread that needs the lock. Under
    // the server's lock; outside a dispatch the count goes as usual.
    void HoldUntilDispatchEnds(hx::smart_ptr::Ptr<IExternizable> hold);

    // Null once shut down.
    ObjectRepository* GetObjectRepository();
    const ObjectRepository* GetObjectRepository() const;
    presentation::IntrospectorServer* GetIntrospector() { return mIntrospector; }
    RPCServerBios* GetBios() { return mBios; }
    // Counted: a caller may use it after the server's lock while the server
    // shuts down.
    hx::smart_ptr::Ptr<NameResolution> GetNameResolution() { return mNameResolution; }
    const hx::smart_ptr::Ptr<TypeRepository>& GetTypeRepository() const { return mTypeRepository; }
    // Only such a server sends the keep-alive ping.
    bool IsSendingPing() const { return mSendPing; }

    // A process-wide unique object name: prefix, the process id and a
    // per-prefix counter, both in hexadecimal ("s1f4_a").
    static std::string GetNewObjName(const char* prefix);

    // The network address of the server's own node, ending with "/", which
    // the paths of events and responses carry in front.
    std::string GetNetworkAddress() const;
    // The object registered under exactly this path, or null; read under
    // the repository's read lock.
    IExternizable* GetIExternizableInstance(const std::string& path) const;

    // Compares the two repositories' objects.
    bool Equals(const RPC_Server& other) const;

private:
    void Construct(const std::string& name, bool rootNode);
    void Attach(uint16_t port, SinkConnector& sink, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* thread);
    void ConnectBoth(SinkConnector& sink, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* sinkThread,
                     SourceConnector& source, const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>* sourceThread);

    // The timer's pass, under the server lock. Fires the private timers due
    // at the start of the pass; entries made while it runs wait for the next
    // tick, so a zero delay cannot loop.
    void FirePrivateTimers(uint64_t nowMs);
    void SendPingWhenDue(uint64_t nowMs);
    // One object command or static command of a received message.
    void Dispatch(XmlMessage& message, const std::string& reference, const std::string& method, bool isStatic);
    void DispatchStatic(XmlMessage& message, const std::string& reference, const std::string& method);
    // The object an event or response from another node names, or null.
    IExternizable* FindBySenderPath(const std::string& path, const std::string& method) const;
    // Tells a removed object; a count of it is kept in hold, unless another
    // thread's last release is ending it, for the caller to let go after the
    // lock. Under the server lock.
    void TellRemoved(IExternizable* object, hx::smart_ptr::Ptr<IExternizable>& hold);
    // Removes and tells the object at path when a peer's message made it and
    // newcomer was made here; false otherwise.
    bool DisplacePeerValue(const std::string& path, const IExternizable& newcomer);
    // Removes and tells every registered object; under the server lock.
    // Each counted one is held in removed, to end after the lock.
    void RemoveAllObjects(std::vector<hx::smart_ptr::Ptr<IExternizable>>& removed);

    // Dispatches nested deeper on one thread are refused: one reading
    // message per depth.
    static constexpr int kMaxDispatchDepth = 16;

    std::set<SinkConnector*> mSinkConnectorList;
    hx::StatBitArray mConnectedClientsMask;
    ChannelSignal mAddedSinkConnectorEvent;
    ChannelSignal mRemovedSinkConnectorEvent;

    presentation::IntrospectorServer* mIntrospector = nullptr;
    hx::smart_ptr::Ptr<TypeRepository> mTypeRepository;
    RPCServerBios* mBios = nullptr;
    hx::smart_ptr::Ptr<NameResolution> mNameResolution;
    bool mSendPing = false;
    // Set when ShutDown deletes the built-in objects: senders on other
    // threads read it without the server lock.
    std::atomic<bool> mShutDown{false};
    int32_t mDispatchDepth = 0;
    // The counts that dispatches held of their objects, let go by the
    // outermost WriteEvent after the server lock: an object's end may wait
    // for a thread that needs that lock.
    std::vector<hx::smart_ptr::Ptr<IExternizable>> mDispatchHolds;
    // Due time in milliseconds to object; not owned.
    std::multimap<uint64_t, IExternizable*> mPrivateTimers;
    uint64_t mLastTickMs = 0;
    // Written on the timer thread only, after construction.
    uint64_t mLastPingMs = 0;
    unsigned mTimerId;
    std::array<hx::smart_ptr::Ptr<XmlMessage>, kMaxDispatchDepth> mIncomingMessages;
    hx::smart_ptr::Ptr<WriteEventType> mWriteEvent;
    hx::smart_ptr::Ptr<RPC_Server> mSelf;

    friend std::ostream& operator<<(std::ostream& os, const RPC_Server& server);
};

template <class F, class... Args>
void RPC_Server::RemoteInvoke(const AdressLabel& label, F function, const Args&... args)
{
    // The writers read each argument as the function's parameter type.
    static_assert(std::is_same_v<ArgumentList<std::remove_cvref_t<Args>...>,
                                 typename RpcCall<F>::ValueArguments>,
                  "the arguments must have the function's parameter types");
    AdressLabel target = label;
    target.mIsStatic = true;
    if (target.mMethodName.empty() && mTypeRepository) {
        const MethodInfo::Address address = MethodInfo::AddressOf(function);
        const TypeRepository::StaticMethod& known = mTypeRepository->GetMethodNameHelper(address.data(), address.size());
        if (known.second) {
            if (target.mObjectPath.empty()) {
                target.mObjectPath = known.first;
            }
            target.mMethodName = known.second->mName;
        }
    }
    OutgoingMessageContext outgoing(&target);
    {
        hx::threading::BasicLock<hx::threading::Lockable> guard(GetDomainLock());
        RPC_ServerContext scope(hx::smart_ptr::Ptr<RPC_Server>(this), true);
        Message::WriteCommand command(*outgoing.mMessage, target);
        if constexpr (sizeof...(Args) > 0) {
            RpcCall<F>::GetSignature()->SerializeArgs(*outgoing.mMessage, &args...);
        }
    }
    TrySendMessage(target, *outgoing.mMessage);
}

// "dump RPCServer, own id: ..." with the first 32 connected channels, then
// the repository's dump one step indented.
std::ostream& operator<<(std::ostream& os, const RPC_Server& server);

// The object registered under path at the calling thread's current server,
// the path taken relative to the location of the object in process on the
// thread; null without a current server or such an object.
IExternizable* GetObjectPtr(const std::string& path);

}  // namespace sl

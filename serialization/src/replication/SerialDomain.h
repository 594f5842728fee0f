#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <new>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "replication/BandwidthController.h"
#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/QoSBindings.h"
#include "replication/Serial.h"
#include "replication/SerialScatterGather.h"
#include "Signal.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"
#include "configuration/MapPropertyStore.h"
#include "mem/BitArray.h"
#include "threading/ThreadInfo.h"

namespace sl {

// One replication endpoint and the base of every session service that
// replicates objects. The domain is object 0 of its own packages, a source
// that writes its objects to the receivers connected to its port (its class
// id in 14 bits), and a sink that reads the packages its peer writes back.
// A new receiver gets the domain's whole state, alone, when it connects;
// afterwards remote calls travel as packages addressed by object id.
//
// Packages: a full-state package holds the domain's state with its members
// and the dynamic objects they refer to; an addressed package holds 6 bytes
// of object id (big-endian) and that object's state. Static members are
// numbered by write order from 1 (the domain is 0); a dynamic object gets a
// root number r and the id r << 16, its members r << 16 + 1, + 2, ...; a
// reference to it is 0x80, the root (4 bytes) and the class id (2 bytes)
// when the peer may not know it, else 0x00, followed by its state.
//
// Any thread. The domain lock (the recursive lock of the sink part, see
// GetDomainLock) guards the id maps, counter stacks, flags, receivers and
// the package queue; sends and receives run entirely under it, remote-call
// handlers included. Services take it around their own work on replicated
// state. It comes before the lock of a sink the domain writes to on the
// sending thread: a send delivers to such a sink under it, and connecting
// takes both in that order. A sink served on a thread of its own is locked
// by neither.
class SerialDomain : public Serial, public SourceConnector, public SinkConnector {
public:
    // Stored for the services; the domain does not interpret it.
    enum DomainProperty : int32_t {};
    // A rate that sets no bandwidth model.
    static constexpr uint32_t kNoRateLimit = 0xFFFFFFFF;
    // Top bit of the first byte of a dynamic-object reference: the object's
    // root and class id follow; without it the reference names an object the
    // receiver already holds.
    static constexpr uint8_t kDynamicHeader = 0x80;
    // How deeply dynamic objects may nest in one received package.
    static constexpr size_t kMaxNesting = 256;
    using Factory = Serial::Factory;
    using Package = SinkConnector::Package;
    using SinkSignal = hx::delegate::signal1<SinkConnector*, void, true>;

    // rate: bytes per second of a modelled link for the received packages
    // (kNoRateLimit: none, see GetPendingBytes). The first form gives the
    // domain a new transport-properties record of level 0.
    SerialDomain(DomainProperty property, uint32_t rate);
    SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties, uint32_t rate);
    // Objects made for the domain that outlive it are let go: they keep no
    // ids and no domain. No package reaches a domain once its destruction
    // has begun, whoever owns it: a counted domain is disconnected by its
    // last release, a deleted one (a unique_ptr's, a plain delete's) by the
    // deletion below, one held by value by OwnedDomain's destructor; each
    // before any destructor of the domain runs.
    ~SerialDomain() override;
    // Every delete of a domain, through its own class or any class derived
    // from it: disconnects the domain while all of it is whole, then
    // destroys and frees it.
    static void operator delete(SerialDomain* domain, std::destroying_delete_t);
    // The allocation the deletion gives back, and its release when a
    // constructor throws (no domain was made then, so none is destroyed).
    static void* operator new(size_t size);
    static void operator delete(void* storage);

    // The port of the domain's packages, computed at the first call.
    uint16_t GetPort() const;
    const hx::threading::Lockable* GetDomainLock() const { return this; }

    // Sends the object to every receiver of the domain, to the one with that
    // sink id, or to those whose bits are set in the mask. The domain itself
    // goes as a full-state package; any other object must have been numbered
    // (written in the domain's state) and goes as an addressed package, a
    // remote call with its arguments. sl_WrongState when nobody receives or
    // the object has no id; a package whose serialisation fails is dropped
    // and its error returned. A send made while another send of the domain
    // is writing leaves after it, to its own target.
    virtual hx::ErrorID Send(Serial& object);
    virtual hx::ErrorID Send(Serial& object, int sinkId);
    hx::ErrorID Send(Serial& object, const hx::BitArray& sinks);
    // Through a given write event, with its target.
    hx::ErrorID Send(Serial& object, SourceConnector::WriteEventType& event);

    // The forms serialisers use, always on the package's domain.
    void SerializeStaticObject(const Serial& member, SerialScatterGather& package);
    void SerializeDynamicObject(const Serial& object, SerialScatterGather& package);
    // False when the package is bad (its error set and logged).
    bool DeserializeStaticObject(Serial& member, SerialScatterGather& package);
    // Reads a reference: a header creates the object, otherwise the object
    // `object` holds reads its state. `object` changes only when all went
    // well; otherwise the objects received before keep their ids. A class that cannot be created, a root of 0, nesting deeper than
    // kMaxNesting or a short package make it false with the package's error
    // set and one log line. Known objects count towards the nesting too.
    bool DeserializeDynamicObject(hx::smart_ptr::Ptr<Serial>& object, SerialScatterGather& package);
    // The same for a pointer to a replicated class T: an object of another
    // class is an error and leaves `object` unchanged.
    template <class T>
    bool DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& object, SerialScatterGather& package);

    // Receives a package of the peer. A short package or one addressed to an
    // unknown object is dropped with a log line, its error set; a remote
    // call then calls nothing.
    void WriteEvent(Package& package) override;

    // Connects a receiver on the domain's port: it gets the full state alone
    // (the domain's receivers are only it meanwhile, for serialisers that
    // consult mSinks or mSinkMask), then everything sent to all. With a
    // thread, its packages are delivered on that thread. The first receiver
    // starts sending (StartSend). hx_WrongParameter for another port or a
    // thread that has ended; the error of a full state that cannot be
    // written, with nothing connected.
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink) override;
    hx::ErrorID ConnectSink(uint16_t port, SinkConnector& sink,
                            const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) override;
    // The last receiver to leave stops sending (StopSend). Another port is
    // ignored; a sink that is not connected is logged.
    void DisconnectSink(uint16_t port, SinkConnector& sink) override;
    void DisconnectAll(uint16_t port) override;

    // The modelled rate (1000000 without a model) and 1000.
    std::pair<uint32_t, uint32_t> GetOutgoingBandwidth() const override;
    // Bytes the model has not passed yet; 0 without a model. Any level.
    uint32_t GetPendingBytes(PriorityLevel level) const override;

    // Hooks the services override and chain to: the first receiver has
    // connected; a full state is about to be read; the last receiver has gone.
    virtual void StartSend();
    virtual void ResetReceive();
    // Erases every object numbered outside the domain's own tree, so that
    // dynamic objects get new roots and headers when next written; 0.
    virtual int StopSend();
    // Why a received object of the class is not made (a creator of the
    // domain refused it), for the one line that drops its package; null
    // when the class cannot be created at all.
    virtual const char* CreationRefusal(uint16_t classId) const;

    // Removes the object from both id maps and clears its ids; 1 when it was
    // in a map. A domain is never erased.
    int EraseObj(Serial* object);

    // The next root number, counted as in use; and one fewer in use.
    uint32_t GetNextRootObjectId();
    void ReleaseRootObjectId(uint64_t id);

    void SetWorkThread(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread);

    // "Domain: <name>, id: <port>, known serial class creators: <n>" and
    // "  incoming cons: <n>, outgoing cons: <n>", each ending a line.
    friend std::ostream& operator<<(std::ostream& os, const SerialDomain& domain);

    // The thread the domain's owner works on; the constructing thread unless
    // the owner sets another.
    hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mWorkThread;
    DomainProperty mDomainProperty;
    hx::configuration::MapPropertyStore mPropertyStore;
    // What services keep for the domain (the bitmap contents' compressor
    // cache): destroyed with the domain. Guarded by the domain lock.
    std::vector<std::shared_ptr<void>> mOwnedObjects;
    // Emitted with the sink under the domain lock: before its full state is
    // sent, and when it is disconnected.
    SinkSignal mSinkAddedEvent;
    SinkSignal mSinkRemovedEvent;
    // One-shot flags: raised by a send of a remote call and by the receive
    // path before a call's package is read; the call clears them as it
    // writes or reads its arguments.
    bool mSendCallArguments = false;
    bool mReceiveCallArguments = false;
    // The outermost send writes the domain's full state: dynamic objects are
    // written with their headers.
    bool mFullState = false;
    // The domain's own creators by class id; consulted before the registry.
    std::map<uint16_t, Factory> mClassCreators;
    // Receivers connected through ConnectSink, and their ids as bits of row 0.
    std::set<SinkConnector*> mSinks;
    // Those of them served on a thread of their own.
    std::set<SinkConnector*> mSinksOnThreads;
    hx::StatBitArray mSinkMask;

protected:
    // At the last release, while the derived parts are whole: no package of
    // a source reaches the domain afterwards, nor runs on another thread.
    bool OnLastRelease() const noexcept override;

private:
    friend class Serial;

    // (object, next member id); the top entry numbers the members being
    // written or read.
    using Counters = std::vector<std::pair<const Serial*, uint64_t>>;
    // A package waiting for the outermost send to end, with the event and
    // target it was sent to (a mask copied, as the caller's may be gone).
    struct Queued {
        Package package;
        SourceConnector::WriteEventType event;
        std::unique_ptr<hx::BitArray> mask;
    };
    struct ReorderQueue {
        int32_t depth = 0;
        std::deque<Queued> queue;
    };

    const hx::threading::Lockable& DomainLock() const { return *this; }
    // The event the domain's own sends use: its port's, or while a receiver
    // connects, that receiver's alone.
    SourceConnector::WriteEventType& SendEvent();
    hx::ErrorID SendTo(Serial& object, int32_t targetId, const hx::BitArray* mask);
    void Flush();
    // Undoes the numbering made since mark, for a package that is dropped.
    void ForgetNumbering(size_t mark);
    void EnterSent(uint64_t id, const Serial& object);
    void EnterReceived(uint64_t id, Serial& object);
    // The full state through event, counted as the receivers' connect.
    hx::ErrorID SendFullState(SinkConnector& sink, SourceConnector::WriteEventType& event);
    // An object made for the domain joins mMembers, and leaves it and the
    // id maps.
    void AddMember(Serial& object);
    void RemoveMember(Serial& object);
    // The object's last count went: it and the members numbered under its
    // root leave the id maps before any of them is destroyed.
    void RetireTree(Serial& object);
    // Erases the members of object whose ids in map lie under its root.
    void EraseUnderRoot(std::map<uint64_t, Serial*>& map, const Serial& object, uint64_t root);
    // Gives the ids taken over since mark back to the objects that held
    // them, where no object holds them now.
    void GiveBackDisplaced(size_t mark);

    ReorderQueue mReorderQueue;
    Counters mSendCounters;
    Counters mReceiveCounters;
    uint32_t mNextRootId = 1;
    uint32_t mRootIdsInUse = 1;
    mutable std::atomic<uint16_t> mPort{SerialScatterGather::kNoPort};
    std::unique_ptr<SourceConnector::WriteEventType> mWriteEvent;
    SourceConnector::WriteEventType* mConnectEvent = nullptr;
    std::map<uint64_t, Serial*> mReceiveIds;
    // Only ids with a root part.
    std::map<uint64_t, Serial*> mSendIds;
    // Objects that entered mSendIds during the sends in progress.
    std::vector<Serial*> mNumbered;
    // Every object made for the domain, numbered or not: the domain lets
    // them all go when it goes before them.
    std::set<Serial*> mMembers;
    // Receive ids that objects of the packages being read took over, with
    // the objects that held them: a reference that cannot be read gives
    // them back.
    std::vector<std::pair<uint64_t, Serial*>> mDisplaced;
    // Dynamic objects being read, known or new.
    size_t mReceiveDepth = 0;
    std::unique_ptr<BandwidthController> mBandwidthController;
};

// A domain held by value, where neither a last release nor a delete runs:
// the most derived destructor disconnects it from its stacks and sources,
// waiting for a delivery on another thread, before any part of Domain goes.
// So no domain class needs a destructor of its own for it.
template <class Domain>
class OwnedDomain final : public Domain {
public:
    using Domain::Domain;
    ~OwnedDomain() override { this->disconnect_all(); }
};

template <class T>
bool SerialDomain::DeserializeDynamicObject(hx::smart_ptr::Ptr<T>& object, SerialScatterGather& package)
{
    static_assert(std::is_base_of_v<Serial, T>, "dynamic objects are replicated objects");
    hx::smart_ptr::Ptr<Serial> read(object);
    const size_t displaced = mDisplaced.size();
    if (!DeserializeDynamicObject(read, package)) {
        return false;
    }
    T* typed = dynamic_cast<T*>(read.get());
    if (read && !typed) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "dynamic object of class 0x" << std::hex << read->GetClassId()
                                  << std::dec << " on port " << package.mClassId << " is not of the expected class";
        package.SetError(hx::sl_DataContentError);
        read = nullptr;
        GiveBackDisplaced(displaced);
        return false;
    }
    object = typed;
    return true;
}

}  // namespace sl

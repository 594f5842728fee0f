#include "replication/SerialDomain.h"

#include <algorithm>
#include <iterator>

#include "time/Time.h"

namespace sl {

namespace {

using WriteEventType = SourceConnector::WriteEventType;

constexpr uint64_t kMemberBits = 0xFFFF;

void PutBigEndian(uint8_t* out, uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i) {
        out[i] = static_cast<uint8_t>(value);
        value >>= 8;
    }
}

uint64_t GetBigEndian(const uint8_t* in, int bytes)
{
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = value << 8 | in[i];
    }
    return value;
}

bool IsRootId(uint64_t id)
{
    return (id & kMemberBits) == 0 && (id & 0xFFFFFFFFFFFFull) != 0;
}

// As try_emplace. Ids are numbered in rising order as objects are written
// and read, so a new id mostly lies past the last one and goes in at the
// end without a search: a tree of a few hundred thousand nodes otherwise
// costs a walk from its root for each of them.
std::pair<std::map<uint64_t, Serial*>::iterator, bool> EmplaceRisingId(std::map<uint64_t, Serial*>& ids, uint64_t id,
                                                                       Serial* object)
{
    if (ids.empty() || std::prev(ids.end())->first < id) {
        return {ids.emplace_hint(ids.end(), id, object), true};
    }
    return ids.try_emplace(id, object);
}

}  // namespace

SerialDomain::SerialDomain(DomainProperty property, uint32_t rate)
    : SerialDomain(property, hx::smart_ptr::Ptr<TransportProperties>(new TransportProperties()), rate)
{
}

SerialDomain::SerialDomain(DomainProperty property, const hx::smart_ptr::Ptr<TransportProperties>& properties,
                           uint32_t rate)
    : Serial(this, properties), mWorkThread(new hx::threading::ThreadInfo()), mDomainProperty(property)
{
    mKind = kDomain;
    if (rate != kNoRateLimit) {
        mBandwidthController = std::make_unique<BandwidthController>(rate);
    }
}

SerialDomain::~SerialDomain()
{
    // No package reaches the domain while it goes.
    disconnect_all();
    hx::threading::BasicLock guard(DomainLock());
    for (Serial* object : mMembers) {
        object->mDomain = nullptr;
        object->mSendId = kNoId;
        object->mReceiveId = kNoId;
    }
    mMembers.clear();
    mSendIds.clear();
    mReceiveIds.clear();
}

void SerialDomain::operator delete(SerialDomain* domain, std::destroying_delete_t)
{
    // The start of the whole object, where it was allocated.
    void* const storage = dynamic_cast<void*>(domain);
    // The disconnection waits for a delivery running on another thread.
    domain->disconnect_all();
    domain->~SerialDomain();
    ::operator delete(storage);
}

void* SerialDomain::operator new(size_t size)
{
    return ::operator new(size);
}

void SerialDomain::operator delete(void* storage)
{
    ::operator delete(storage);
}

uint16_t SerialDomain::GetPort() const
{
    uint16_t port = mPort.load(std::memory_order_relaxed);
    if (port == SerialScatterGather::kNoPort) {
        port = GetClassId() & SerialScatterGather::kPortMask;
        mPort.store(port, std::memory_order_relaxed);
    }
    return port;
}

WriteEventType& SerialDomain::SendEvent()
{
    if (mConnectEvent) {
        return *mConnectEvent;
    }
    if (!mWriteEvent) {
        mWriteEvent = std::make_unique<WriteEventType>(GetWriteEvent(GetPort()));
    }
    return *mWriteEvent;
}

hx::ErrorID SerialDomain::Send(Serial& object)
{
    return SendTo(object, WriteEventType::kAll, nullptr);
}

hx::ErrorID SerialDomain::Send(Serial& object, int sinkId)
{
    return SendTo(object, sinkId, nullptr);
}

hx::ErrorID SerialDomain::Send(Serial& object, const hx::BitArray& sinks)
{
    return SendTo(object, WriteEventType::kNone, &sinks);
}

hx::ErrorID SerialDomain::SendTo(Serial& object, int32_t targetId, const hx::BitArray* mask)
{
    hx::threading::BasicLock guard(DomainLock());
    WriteEventType& event = SendEvent();
    const int32_t savedId = event.mTargetId;
    const hx::BitArray* savedMask = event.mTargetMask;
    event.mTargetId = targetId;
    event.mTargetMask = mask;
    const hx::ErrorID result = Send(object, event);
    event.mTargetId = savedId;
    event.mTargetMask = savedMask;
    return result;
}

hx::ErrorID SerialDomain::Send(Serial& object, WriteEventType& event)
{
    hx::threading::BasicLock guard(DomainLock());
    const bool outermost = mReorderQueue.depth == 0;
    if (outermost && event.GetNumberConnections() == 0) {
        return hx::sl_WrongState;
    }
    const bool full = &object == this;
    if (!full && object.mSendId == kNoId) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "object of class 0x" << std::hex << object.GetClassId() << std::dec
                                  << " is sent on port " << GetPort() << " before the domain's state numbered it";
        return hx::sl_WrongState;
    }
    const bool savedCallArguments = mSendCallArguments;
    mSendCallArguments = !full && object.mKind == kRemoteCall;
    if (outermost) {
        mFullState = full;
    }

    Package package = hx::smart_ptr::MakePtr<SerialScatterGather>(this, full, object.mIsCall);
    package->mObjectProperties = object.mTransportProperties;
    // A send made while a package is written numbers its own package: the
    // receiver reads that one afterwards, and the written one's members
    // must keep the numbers the receiver counts for them.
    Counters enclosing;
    enclosing.swap(mSendCounters);
    if (full) {
        mSendCounters.emplace_back(this, 0);
    } else {
        uint8_t id[6];
        PutBigEndian(id, object.mSendId, sizeof(id));
        package->WriteBytes(id, sizeof(id));
    }
    // The package keeps the target it is sent to now, whatever later sends
    // do to the event before it leaves.
    Queued queued{package, event, event.mTargetMask ? std::make_unique<hx::BitArray>(*event.mTargetMask) : nullptr};
    queued.event.mTargetMask = queued.mask.get();
    const size_t slot = mReorderQueue.queue.size();
    mReorderQueue.queue.push_back(std::move(queued));
    const size_t mark = mNumbered.size();

    ++mReorderQueue.depth;
    SerializeStaticObject(object, *package);
    --mReorderQueue.depth;
    mSendCounters.swap(enclosing);
    mSendCallArguments = savedCallArguments;

    const hx::ErrorID error = package->mError;
    if (error != hx::NoError) {
        mReorderQueue.queue.erase(mReorderQueue.queue.begin() + static_cast<std::ptrdiff_t>(slot));
        ForgetNumbering(mark);
    }
    if (outermost) {
        mNumbered.clear();
        Flush();
    }
    return error;
}

void SerialDomain::Flush()
{
    // A sink may send on this domain while it receives; its packages queue
    // behind these and leave in order.
    while (!mReorderQueue.queue.empty()) {
        Queued next = std::move(mReorderQueue.queue.front());
        mReorderQueue.queue.pop_front();
        next.event.HandOver(next.package);
    }
}

void SerialDomain::ForgetNumbering(size_t mark)
{
    // The peers never saw these ids: the objects are written afresh next time.
    const std::vector<Serial*> numbered(mNumbered.begin() + static_cast<std::ptrdiff_t>(mark), mNumbered.end());
    mNumbered.resize(mark);
    for (Serial* object : numbered) {
        EraseObj(object);
    }
}

void SerialDomain::EnterSent(uint64_t id, const Serial& object)
{
    // An object of another domain would outlive its entry here.
    if (object.mDomain != this) {
        return;
    }
    // The domain numbers its objects; writing them is const to them alone.
    Serial* numbered = const_cast<Serial*>(&object);
    if (EmplaceRisingId(mSendIds, id, numbered).second && mReorderQueue.depth > 0) {
        mNumbered.push_back(numbered);
    }
}

void SerialDomain::EnterReceived(uint64_t id, Serial& object)
{
    if (object.mDomain != this) {
        return;
    }
    if (object.mReceiveId != kNoId && object.mReceiveId != id) {
        const auto old = mReceiveIds.find(object.mReceiveId);
        if (old != mReceiveIds.end() && old->second == &object) {
            mReceiveIds.erase(old);
        }
    }
    // A later object under an id replaces an earlier one, so that packages
    // addressed to the id reach what the peer means now.
    auto [entry, inserted] = EmplaceRisingId(mReceiveIds, id, &object);
    if (!inserted && entry->second != &object) {
        mDisplaced.emplace_back(id, entry->second);
        entry->second->mReceiveId = kNoId;
        entry->second = &object;
    }
    object.mReceiveId = id;
}

void SerialDomain::SerializeStaticObject(const Serial& member, SerialScatterGather& package)
{
    // Every member takes its place in the numbering, numbered before or not,
    // as the reader counts them.
    if (!mSendCounters.empty()) {
        auto& top = mSendCounters.back();
        if (member.mSendId == kNoId) {
            member.mSendId = top.second;
            if ((top.second >> 16) != 0) {
                member.mNumberingRoot = top.first;
                EnterSent(top.second, member);
            }
        }
        ++top.second;
    }
    member.Serialize(package);
}

void SerialDomain::SerializeDynamicObject(const Serial& object, SerialScatterGather& package)
{
    const bool isNew = object.mSendId == kNoId;
    if (isNew) {
        object.mSendId = uint64_t{GetNextRootObjectId()} << 16;
        EnterSent(object.mSendId, object);
    }
    const bool header = isNew || mFullState;
    if (header) {
        uint8_t bytes[7] = {kDynamicHeader};
        PutBigEndian(bytes + 1, object.mSendId >> 16, 4);
        PutBigEndian(bytes + 5, object.GetClassId(), 2);
        package.WriteBytes(bytes, sizeof(bytes));
        mSendCounters.emplace_back(&object, object.mSendId + 1);
        mSendCallArguments = false;
    } else {
        const uint8_t known = 0;
        package.WriteBytes(&known, 1);
    }
    object.Serialize(package);
    if (header) {
        mSendCounters.pop_back();
    }
}

bool SerialDomain::DeserializeStaticObject(Serial& member, SerialScatterGather& package)
{
    if (!mReceiveCallArguments && !mReceiveCounters.empty()) {
        auto& top = mReceiveCounters.back();
        if ((top.second >> 16) != 0) {
            member.mNumberingRoot = top.first;
        }
        EnterReceived(top.second, member);
        ++top.second;
    }
    member.Deserialize(package);
    return package.mError == hx::NoError;
}

bool SerialDomain::DeserializeDynamicObject(hx::smart_ptr::Ptr<Serial>& object, SerialScatterGather& package)
{
    uint8_t first = 0;
    if (!package.ReadBytes(&first, 1)) {
        return false;
    }
    // Known objects nest as deeply as the links a peer hung under each
    // other package by package: every reference counts, not only new ones.
    if (mReceiveDepth >= kMaxNesting) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << package.mClassId
                                  << " dropped: dynamic objects nest too deeply";
        package.SetError(hx::sl_DataContentError);
        return false;
    }
    hx::smart_ptr::Ptr<Serial> read = object;
    const size_t displaced = mDisplaced.size();
    const bool header = (first & kDynamicHeader) != 0;
    if (header) {
        uint8_t rest[6];
        if (!package.ReadBytes(rest, sizeof(rest))) {
            return false;
        }
        const uint64_t root = GetBigEndian(rest, 4);
        const auto classId = static_cast<uint16_t>(GetBigEndian(rest + 4, 2));
        const char* fault = nullptr;
        hx::ErrorID error = hx::sl_DataContentError;
        if (root == 0) {
            fault = "names the domain's own root";
        } else if (mReceiveCounters.size() >= kMaxNesting) {
            fault = "nests too deeply";
        } else if (!(read = Serial::CreateObject({root << 16, classId}, this))) {
            fault = CreationRefusal(classId);
            error = fault ? hx::sl_InsufficientRessources : hx::sl_UnknownType;
            fault = fault ? fault : "is of a class that cannot be created";
        }
        if (fault) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << package.mClassId
                                      << " dropped: dynamic object 0x" << std::hex << root << " of class 0x"
                                      << classId << std::dec << " " << fault;
            package.SetError(error);
            return false;
        }
        EnterReceived(root << 16, *read);
        mReceiveCounters.emplace_back(read.get(), (root << 16) + 1);
        mReceiveCallArguments = false;
    } else if (!read) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << package.mClassId
                                  << " dropped: a dynamic object names no object to read into";
        package.SetError(hx::sl_DataContentError);
        return false;
    }
    ++mReceiveDepth;
    read->Deserialize(package);
    --mReceiveDepth;
    if (header) {
        mReceiveCounters.pop_back();
    }
    if (package.mError != hx::NoError) {
        // The objects made for this reference go before their ids are given back.
        read = nullptr;
        GiveBackDisplaced(displaced);
        return false;
    }
    object = read;
    return true;
}

const char* SerialDomain::CreationRefusal(uint16_t) const
{
    return nullptr;
}

void SerialDomain::GiveBackDisplaced(size_t mark)
{
    while (mDisplaced.size() > mark) {
        const auto [id, earlier] = mDisplaced.back();
        mDisplaced.pop_back();
        // An object numbered again since keeps its new id.
        if (earlier->mReceiveId == kNoId && mReceiveIds.try_emplace(id, earlier).second) {
            earlier->mReceiveId = id;
        }
    }
}

void SerialDomain::WriteEvent(Package& package)
{
    if (!package) {
        return;
    }
    hx::threading::BasicLock guard(DomainLock());
    if (mBandwidthController) {
        mBandwidthController->AddPackage(hx::time::time_qs(), package->size() + package->mSecondList.size());
    }
    package->mDomain = this;
    const bool full = package->mFirstFlag;
    // A handler may make the peer write to this domain again on this thread;
    // that package starts its numbering afresh and leaves this one's alone.
    const size_t counters = mReceiveCounters.size();
    const size_t displaced = mDisplaced.size();
    uint64_t key = 0;
    if (full) {
        mReceiveCallArguments = false;
        ResetReceive();
        EnterReceived(0, *this);
        mReceiveCounters.emplace_back(this, 1);
    } else {
        uint8_t id[6];
        if (!package->ReadBytes(id, sizeof(id))) {
            return;
        }
        key = GetBigEndian(id, sizeof(id));
        mReceiveCallArguments = true;
    }
    const auto target = mReceiveIds.find(key);
    if (target == mReceiveIds.end()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "package on port " << package->mClassId
                                  << " dropped: no object 0x" << std::hex << key << std::dec;
        package->SetError(hx::sl_UnknownObject);
    } else {
        Serial* object = target->second;
        if (object->mKind != kRemoteCall) {
            mReceiveCallArguments = false;
        }
        object->Deserialize(*package);
    }
    mReceiveCallArguments = false;
    mReceiveCounters.resize(counters);
    mDisplaced.resize(displaced);
}

hx::ErrorID SerialDomain::ConnectSink(uint16_t port, SinkConnector& sink)
{
    return ConnectSink(port, sink, nullptr);
}

hx::ErrorID SerialDomain::ConnectSink(uint16_t port, SinkConnector& sink,
                                      const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    if (port != GetPort() || !WriteEventType::CanDeliverOn(thread)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "sink " << sink.mSinkId << " not connected to port " << port
                                  << " of " << GetName() << ": "
                                  << (port != GetPort() ? "not the domain's port" : "its delivery thread has ended");
        return hx::hx_WrongParameter;
    }
    // The full state goes to the new receiver alone, through a signal of its own.
    WriteSignal own;
    if (thread) {
        own.connect(&sink, &SinkConnector::WriteEventProxy, thread);
    } else {
        own.connect(&sink, &SinkConnector::WriteEventProxy);
    }
    WriteEventType event(&own);

    // The domain's lock before the sink's, as a send on this thread takes
    // them. A sink served on a thread of its own is never locked by a send,
    // nor here: two domains that deliver to each other on threads then
    // connect from two threads without waiting for each other.
    hx::threading::BasicLock domainLock(DomainLock());
    hx::threading::BasicLock sinkLock(thread ? nullptr : static_cast<const hx::threading::Lockable*>(&sink));
    const std::set<SinkConnector*> savedSinks = mSinks;
    if (sink.mSinkId >= mSinkMask.width()) {
        mSinkMask.Resize(hx::Point(sink.mSinkId + 16, 1));
    }
    const hx::StatBitArray savedMask = mSinkMask;
    mSinks = {&sink};
    mSinkMask.Reset();
    mSinkMask.Set(sink.mSinkId, 0);
    mSinkAddedEvent(&sink);

    // Connected (and so told StartReceive) before the state goes, so that a
    // sink that keeps per-port books, as a protocol stack does, knows the
    // port when the state arrives; sends cannot come between under the lock.
    bool connected = GetWriteEvent(port).connect(port, &sink, &SinkConnector::WriteEventProxy, thread);
    hx::ErrorID sent = hx::NoError;
    if (connected) {
        WriteEventType* savedConnectEvent = mConnectEvent;
        mConnectEvent = &event;
        sent = Send(*this, event);
        mConnectEvent = savedConnectEvent;
        if (sent != hx::NoError) {
            GetWriteEvent(port).disconnect(port, &sink);
            connected = false;
        }
    }

    mSinks = savedSinks;
    mSinkMask = savedMask;
    if (!connected) {
        mSinkRemovedEvent(&sink);
        return sent != hx::NoError ? sent : hx::hx_WrongParameter;
    }
    mSinks.insert(&sink);
    if (thread) {
        mSinksOnThreads.insert(&sink);
    }
    mSinkMask.Set(sink.mSinkId, 0);
    if (HasReceivers(port) == 1) {
        StartSend();
    }
    // The full state may still wait on the sink's thread; it does not go with own.
    return hx::NoError;
}

void SerialDomain::DisconnectSink(uint16_t port, SinkConnector& sink)
{
    if (port != GetPort()) {
        hx::FullLog(hx::LogVerbose) << HX_LOG_POS << "disconnect of sink " << sink.mSinkId << " from port " << port
                                    << " ignored: the domain's port is " << GetPort();
        return;
    }
    hx::threading::BasicLock domainLock(DomainLock());
    const bool onThread = mSinksOnThreads.erase(&sink) > 0;
    hx::threading::BasicLock sinkLock(onThread ? nullptr : static_cast<const hx::threading::Lockable*>(&sink));
    GetWriteEvent(port).disconnect(port, &sink);
    if (mSinks.erase(&sink) == 0) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "try to disconnect an not connected service: 0x" << std::hex
                                  << port << std::dec;
        return;
    }
    if (sink.mSinkId < mSinkMask.width()) {
        mSinkMask.Reset(sink.mSinkId, 0);
    }
    mSinkRemovedEvent(&sink);
    if (HasReceivers(port) == 0) {
        StopSend();
    }
}

void SerialDomain::DisconnectAll(uint16_t port)
{
    if (port != GetPort()) {
        return;
    }
    hx::threading::BasicLock guard(DomainLock());
    while (!mSinks.empty()) {
        DisconnectSink(port, **mSinks.begin());
    }
}

std::pair<uint32_t, uint32_t> SerialDomain::GetOutgoingBandwidth() const
{
    return {mBandwidthController ? mBandwidthController->GetRate() : 1000000, 1000};
}

uint32_t SerialDomain::GetPendingBytes(PriorityLevel) const
{
    hx::threading::BasicLock guard(DomainLock());
    return mBandwidthController ? mBandwidthController->ScheduledBytes(hx::time::time_qs()) : 0;
}

void SerialDomain::StartSend()
{
    GetPort();
}

void SerialDomain::ResetReceive()
{
    GetPort();
}

int SerialDomain::StopSend()
{
    hx::threading::BasicLock guard(DomainLock());
    while (!mSendIds.empty()) {
        const auto [id, object] = *mSendIds.begin();
        EraseObj(object);
        mSendIds.erase(id);
    }
    return 0;
}

int SerialDomain::EraseObj(Serial* object)
{
    if (!object || object->mKind == kDomain) {
        return 0;
    }
    hx::threading::BasicLock guard(DomainLock());
    if (object->mSendId == kNoId && object->mReceiveId == kNoId) {
        return 0;
    }
    // Only the entries that refer to this object: a later object may hold the id.
    const auto received = mReceiveIds.find(object->mReceiveId);
    const bool fromReceive = received != mReceiveIds.end() && received->second == object;
    if (fromReceive) {
        mReceiveIds.erase(received);
    }
    const auto sent = mSendIds.find(object->mSendId);
    const bool fromSend = sent != mSendIds.end() && sent->second == object;
    if (fromSend) {
        mSendIds.erase(sent);
        if (IsRootId(object->mSendId)) {
            --mRootIdsInUse;
        }
    }
    std::erase(mNumbered, object);
    object->mSendId = kNoId;
    object->mReceiveId = kNoId;
    return fromSend || fromReceive ? 1 : 0;
}

void SerialDomain::AddMember(Serial& object)
{
    hx::threading::BasicLock guard(DomainLock());
    // Objects made one after another mostly lie at rising addresses: the
    // hint spares them the search.
    mMembers.insert(mMembers.end(), &object);
}

bool SerialDomain::OnLastRelease() const noexcept
{
    // The disconnection waits for a delivery running on another thread.
    const_cast<SerialDomain*>(this)->disconnect_all();
    return false;
}

void SerialDomain::RetireTree(Serial& object)
{
    hx::threading::BasicLock guard(DomainLock());
    if (IsRootId(object.mReceiveId)) {
        EraseUnderRoot(mReceiveIds, object, object.mReceiveId);
    }
    if (IsRootId(object.mSendId)) {
        EraseUnderRoot(mSendIds, object, object.mSendId);
    }
    RemoveMember(object);
}

void SerialDomain::EraseUnderRoot(std::map<uint64_t, Serial*>& map, const Serial& object, uint64_t root)
{
    // An earlier object of the root may still hold some of these ids.
    std::vector<Serial*> members;
    for (auto it = map.upper_bound(root); it != map.end() && (it->first & ~kMemberBits) == root; ++it) {
        if (it->second->mNumberingRoot == &object) {
            members.push_back(it->second);
        }
    }
    for (Serial* member : members) {
        EraseObj(member);
    }
}

void SerialDomain::RemoveMember(Serial& object)
{
    hx::threading::BasicLock guard(DomainLock());
    EraseObj(&object);
    mMembers.erase(&object);
    std::erase_if(mDisplaced, [&object](const auto& entry) { return entry.second == &object; });
}

uint32_t SerialDomain::GetNextRootObjectId()
{
    const uint32_t root = mNextRootId++;
    if (mNextRootId == 0) {
        mNextRootId = 1;
    }
    ++mRootIdsInUse;
    return root;
}

void SerialDomain::ReleaseRootObjectId(uint64_t)
{
    --mRootIdsInUse;
}

void SerialDomain::SetWorkThread(hx::smart_ptr::Ptr<hx::threading::ThreadInfo> thread)
{
    hx::threading::BasicLock guard(DomainLock());
    mWorkThread = std::move(thread);
}

std::ostream& operator<<(std::ostream& os, const SerialDomain& domain)
{
    hx::threading::BasicLock guard(domain.DomainLock());
    return os << "Domain: " << domain.GetName() << ", id: " << domain.GetPort()
              << ", known serial class creators: " << domain.mClassCreators.size() << "\n"
              << "  incoming cons: " << domain.mReceiveCount.load() << ", outgoing cons: "
              << domain.GetNumberConnectedSinks() << "\n";
}

}  // namespace sl

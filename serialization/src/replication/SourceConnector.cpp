#include "replication/SourceConnector.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "ReaderWriterLockable.h"
#include "threading/ThreadObj.h"

namespace sl {

namespace {

using hx::delegate::comfort::ComplexMemento;
using hx::delegate::comfort::SignalObserver;
using ExclusiveLock = hx::threading::BasicLock<hx::threading::ReaderWriterLockable>;

// Every connection of a port's signal is a sink's WriteEventProxy.
SinkConnector* SinkOf(const ComplexMemento& entry)
{
    return static_cast<SinkConnector*>(entry.mReceiver);
}

bool InMask(const hx::BitArray& mask, int32_t id)
{
    return id >= 0 && id < mask.width() && mask.height() > 0 && mask.Test(id, 0);
}

[[gnu::cold, gnu::noinline]] void LogDropped(uint16_t port, int32_t sinkId)
{
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "package on port " << port << " for sink " << sinkId
                                << " dropped: the sink's thread has ended";
}

}  // namespace

template <class Select>
void SourceConnector::WriteEventType::Emit(const Package& package, Package* handOver, Select&& select) const
{
    if (!mSignal || !package) {
        return;
    }
    // A slot may destroy the signal; its connection set stays until the walk
    // ends (see SignalObserver::Walk).
    SignalObserver& observer = mSignal->observer();
    // A sink that takes a package over may leave the caller's pointer empty.
    const uint16_t port = package->mClassId;
    // The slots see the caller's reference. A slot's sink copies the package
    // object before it does anything else, so a lone slot needs no count; with
    // more, one of them might let the caller's reference go before the next.
    // The count is looked at under the walk's read lock, which keeps it.
    // A package handed over goes to a lone sink as it is (see
    // SinkConnector::WriteEventProxy).
    Package held;
    const Package* shared = nullptr;
    Package* lone = nullptr;
    observer.Walk([&](const ComplexMemento& entry) {
        if (!shared) {
            if (observer.GetConnectionCount() > 1) {
                held = package;
                shared = &held;
            } else {
                shared = &package;
                lone = handOver;
            }
        }
        const int32_t sinkId = SinkOf(entry)->mSinkId;
        if (!select(sinkId)) {
            return;
        }
        const SinkConnector::HandOverScope scope(lone);
        if (!WriteSignal::Deliver(entry, *shared)) [[unlikely]] {
            LogDropped(port, sinkId);
        }
    });
}

void SourceConnector::WriteEventType::operator()(const Package& package) const
{
    ToTarget(package, nullptr);
}

void SourceConnector::WriteEventType::operator()(int sinkId, const Package& package) const
{
    ToSink(sinkId, package, nullptr);
}

void SourceConnector::WriteEventType::operator()(const hx::BitArray& mask, int exceptId, const Package& package) const
{
    ToMask(mask, exceptId, package, nullptr);
}

void SourceConnector::WriteEventType::operator()(const hx::BitArray& mask, const Package& package) const
{
    ToMask(mask, kNone, package, nullptr);
}

void SourceConnector::WriteEventType::HandOver(Package& package) const
{
    ToTarget(package, &package);
}

void SourceConnector::WriteEventType::ToTarget(const Package& package, Package* handOver) const
{
    if (mTargetMask && (mTargetId == kAll || mTargetId == kNone)) {
        ToMask(*mTargetMask, kNone, package, handOver);
    } else {
        ToSink(mTargetId, package, handOver);
    }
}

void SourceConnector::WriteEventType::ToSink(int sinkId, const Package& package, Package* handOver) const
{
    if (sinkId == kNone) {
        return;
    }
    if (sinkId == kAll) {
        Emit(package, handOver, [](int32_t) { return true; });
        return;
    }
    bool delivered = false;
    Emit(package, handOver, [&](int32_t id) {
        if (delivered || id != sinkId) {
            return false;
        }
        delivered = true;
        return true;
    });
}

void SourceConnector::WriteEventType::ToMask(const hx::BitArray& mask, int exceptId, const Package& package,
                                             Package* handOver) const
{
    Emit(package, handOver, [&](int32_t id) { return id != exceptId && InMask(mask, id); });
}

bool SourceConnector::WriteEventType::CanDeliverOn(const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    return !thread || !thread->mThreadObj || hx::threading::ThreadObj::IsAlive(*thread);
}

bool SourceConnector::WriteEventType::connect(uint16_t port, SinkConnector* sink, Slot slot) const
{
    return connect(port, sink, slot, nullptr);
}

bool SourceConnector::WriteEventType::connect(uint16_t port, SinkConnector* sink, Slot slot,
                                              const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread) const
{
    if (!mSignal || !sink || !slot) {
        return false;
    }
    if (!CanDeliverOn(thread)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "sink " << sink->mSinkId << " not connected to port " << port
                                  << ": its delivery thread has ended";
        return false;
    }
    // A thread that writes to the port cannot wait for the other writers
    // (see disconnect); its connection waits aside until its write ends.
    SignalObserver& observer = mSignal->observer();
    ExclusiveLock lock(observer.IsReadByCurrentThread() ? nullptr : &observer);
    sink->StartReceive(port);
    if (thread) {
        mSignal->connect(sink, slot, thread);
    } else {
        mSignal->connect(sink, slot);
    }
    return true;
}

void SourceConnector::WriteEventType::disconnect(uint16_t port, SinkConnector* sink) const
{
    if (!mSignal || !sink) {
        return;
    }
    SignalObserver& observer = mSignal->observer();
    // A thread that writes to the port cannot wait for the other writers,
    // which may be waiting for it: it only marks the connections, and the
    // end of its write erases them. A connection counts for the one thread
    // that marks it.
    const bool writing = observer.IsReadByCurrentThread();
    ExclusiveLock lock(writing ? nullptr : &observer);
    int removed = 0;
    // Killed as well, so that deliveries queued for them do not run. Only
    // these go: a connection another writing thread made after the walk
    // began is not counted here.
    observer.Walk([&](const ComplexMemento& entry) {
        if (SinkOf(entry) == sink && entry.MarkErased()) {
            entry.Kill();
            ++removed;
        }
    });
    observer.disconnect_empties();
    for (; removed > 0; --removed) {
        sink->StopReceive(port);
    }
}

void SourceConnector::WriteEventType::disconnect_all(uint16_t port) const
{
    if (!mSignal) {
        return;
    }
    SignalObserver& observer = mSignal->observer();
    // As in disconnect, deliveries queued for the connections included; a
    // writing thread's StopReceive calls come after the marks.
    const bool writing = observer.IsReadByCurrentThread();
    ExclusiveLock lock(writing ? nullptr : &observer);
    std::vector<SinkConnector*> sinks;
    observer.Walk([&](const ComplexMemento& entry) {
        if (!writing || entry.MarkErased()) {
            entry.Kill();
            sinks.push_back(SinkOf(entry));
        }
    });
    for (SinkConnector* sink : sinks) {
        sink->StopReceive(port);
    }
    if (writing) {
        observer.disconnect_empties();
    } else {
        observer.disconnect_all();
    }
}

void SourceConnector::WriteEventType::GetSinkIdMask(hx::BitArray& mask) const
{
    if (!mSignal) {
        return;
    }
    mSignal->observer().Walk([&](const ComplexMemento& entry) {
        const int32_t id = SinkOf(entry)->mSinkId;
        if (id >= mask.width() || mask.height() < 1) {
            mask.Resize(hx::Point(std::max(mask.width(), id + 1), std::max(mask.height(), 1)), false, nullptr);
        }
        mask.Set(id, 0);
    });
}

uint32_t SourceConnector::WriteEventType::GetNumberConnections() const
{
    uint32_t count = 0;
    if (mSignal) {
        // Connections removed during a walk of this thread no longer count.
        mSignal->observer().Walk([&](const ComplexMemento&) { ++count; });
    }
    return count;
}

SourceConnector::~SourceConnector()
{
    hx::threading::BasicLock guard(mLock);
    for (auto& [port, signal] : mPorts) {
        signal->observer().disconnect_all();
    }
    mPorts.clear();
}

hx::ErrorID SourceConnector::ConnectSink_wo_Notifying(uint16_t, SinkConnector&)
{
    return hx::NoError;
}

hx::ErrorID SourceConnector::Notifying(uint16_t port, SinkConnector& sink)
{
    return ConnectSink(port, sink);
}

hx::ErrorID SourceConnector::ConnectSink_wo_Notifying(uint16_t, SinkConnector&,
                                                      const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>&)
{
    return hx::NoError;
}

hx::ErrorID SourceConnector::Notifying(uint16_t port, SinkConnector& sink,
                                       const hx::smart_ptr::Ptr<hx::threading::ThreadInfo>& thread)
{
    return ConnectSink(port, sink, thread);
}

SourceConnector::WriteEventType SourceConnector::GetWriteEvent(uint16_t port)
{
    hx::threading::BasicLock guard(mLock);
    std::unique_ptr<WriteSignal>& signal = mPorts[port];
    if (!signal) {
        signal = std::make_unique<WriteSignal>();
    }
    return WriteEventType(signal.get());
}

std::vector<std::pair<uint32_t, SourceConnector::WriteSignal*>> SourceConnector::Ports() const
{
    hx::threading::BasicLock guard(mLock);
    std::vector<std::pair<uint32_t, WriteSignal*>> ports;
    ports.reserve(mPorts.size());
    for (const auto& [port, signal] : mPorts) {
        ports.emplace_back(port, signal.get());
    }
    return ports;
}

void SourceConnector::GetSinkIdMask(uint16_t port, hx::BitArray& mask) const
{
    WriteSignal* signal = nullptr;
    {
        hx::threading::BasicLock guard(mLock);
        const auto found = mPorts.find(port);
        if (found == mPorts.end()) {
            return;
        }
        signal = found->second.get();
    }
    WriteEventType(signal).GetSinkIdMask(mask);
}

uint32_t SourceConnector::GetNumberConnectedSinks() const
{
    uint32_t count = 0;
    for (const auto& [port, signal] : Ports()) {
        count += WriteEventType(signal).GetNumberConnections();
    }
    return count;
}

int SourceConnector::HasReceivers(uint16_t port)
{
    return static_cast<int>(GetWriteEvent(port).GetNumberConnections());
}

std::ostream& operator<<(std::ostream& os, const SourceConnector& source)
{
    for (const auto& [port, signal] : source.Ports()) {
        const SourceConnector::WriteEventType event(signal);
        hx::BitArray mask;
        event.GetSinkIdMask(mask);
        const uint32_t firstWord = mask.width() > 0 && mask.height() > 0 ? std::as_const(mask).Row(0)[0] : 0;
        os << "DomainId: 0x" << std::hex << port << std::dec << ", connected slots: " << event.GetNumberConnections()
           << "(0x" << std::hex << firstWord << std::dec << ")" << std::endl;
    }
    return os;
}

}  // namespace sl

#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "session/LayerVersions.h"
#include "session/MuxFrame.h"
#include "session/QoSLayerBase.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

template <class t_lower>
class CheckSumLayer;

template <class t_layer>
struct IsCheckSumLayer : std::false_type {};
template <class t_lower>
struct IsCheckSumLayer<CheckSumLayer<t_lower>> : std::true_type {};

// The multiplexer at the top of a stack's layer chain: frames each package
// with its port and flags and deflates it (MuxFrame), then hands it to the
// QoS layer's queue of its level, or straight to a checksum layer, whose
// wire carries no level, with level 0's stream. Read packages are taken
// apart again and go to the stack with port and flags set.
// Over a QoS layer a package is framed apart from the data lock, so that
// deflating runs while the send path encrypts the packages before it:
// FrameApart frames it into the queue of framed packages and asks the QoS
// layer to send, which takes that queue over (Feed, under the data lock) in
// the order framed, each level's packages in the order of its stream.
// Its level keeps no state of its own: the stack's level above and the
// layer's below tell where the connection is.
// Threads and locks: Write and Feed under the stack's data lock; FrameApart
// on any thread, with or without it; the release of the streams under all
// three stack locks; reads on the lower layer's reading thread; write
// reports from below on any thread. mFrameLock, taken after every stack
// lock and around nothing but framing, guards the deflate streams and keeps
// the queue in the streams' order; mQueueLock, taken last, guards the
// queue; the data lock guards the copies' table.
template <class t_lower>
class UrpMuxerLayer : public TransportStackPolicy<t_lower> {
    using Level = TransportStackPolicy<t_lower>;
    static constexpr bool kOverQoS = requires(t_lower& lower, LayerCallBacks::Package& package) {
        lower.Enqueue(package, PriorityLevel{});
    };

public:
    using Package = LayerCallBacks::Package;

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mMuxAbove = callbacks;
        LayerCallBacks below = callbacks;
        below.mOnReadFinish = &OnReadFinish;
        below.mReadFinishUser = this;
        if constexpr (!kOverQoS) {
            below.mOnWriteFinish = &OnWriteFinish;
            below.mWriteFinishUser = this;
        } else {
            t_lower::SetFeeder(&Feed, this);
        }
        t_lower::ConnectCallBacks(below);
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(SignatureEncoderLayerVersion());
        own.push_back(SignatureDecoderLayerVersion());
        Level::mLayerName = "UrpMuxerLayer";
        if constexpr (IsCheckSumLayer<t_lower>::value) {
            own.push_back(CheckSumLayerVersion());
            this->t_lower::mLayerName = "CheckSumLayer";
        }
        t_lower::Enumerate(own, peer);
    }

    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        ReleaseStreams();
        return t_lower::Listen(settings, mode);
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        ReleaseStreams();
        return t_lower::Connect(settings);
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires requires(t_lower& lower) { lower.Accept(settings, handle); }
    {
        ReleaseStreams();
        return t_lower::Accept(settings, handle);
    }
    void Close(hx::ErrorID reason) { t_lower::Close(reason); }

    // Under the data lock. Nothing is compressed unless the layer below can
    // take the package: a stream must never hold bytes the peer is not sent.
    // The caller's package keeps its own bytes: it may be written again, even
    // while its first write is under way.
    hx::ErrorID Write(Package& package)
    {
        if constexpr (kOverQoS) {
            // The packages framed before it go first.
            std::lock_guard<std::mutex> guard(mFrameLock);
            Feed(this, false);
            Framed framed;
            if (const hx::ErrorID error = FrameLocked(package, framed); error != hx::NoError) {
                return error;
            }
            const hx::ErrorID error = t_lower::Enqueue(package, framed.level, framed.bytes);
            if (error == hx::NoError) {
                t_lower::RequestSend();
            }
            return error;
        } else {
            if (this->t_lower::mState.load() != CONNECTED) {
                return hx::sl_WrongState;
            }
            // The layers below frame further in place and may hold what they
            // are given until it is written: they get a copy of their own.
            Package framed(new SerialScatterGather(*package));
            {
                std::lock_guard<std::mutex> guard(mFrameLock);
                if (const hx::ErrorID error = mFrame.Frame(*framed, PriorityLevel{0}); error != hx::NoError) {
                    return error;
                }
            }
            // Before the write: a layer below may report it written inside.
            const SerialScatterGather* key = framed.get();
            mFramedCopies.emplace(key, std::pair{framed, package});
            const hx::ErrorID error = t_lower::Write(framed);
            if (error != hx::NoError) {
                mFramedCopies.erase(key);
            }
            return error;
        }
    }

    // Frames the package into the queue of framed packages and asks the QoS
    // layer to send; nothing is framed while the QoS layer is not connected
    // or for a withdrawn package. A stream's bytes of a package framed here
    // are sent unless the connection ends first, and then it is reported
    // with the close.
    hx::ErrorID FrameApart(Package& package)
        requires kOverQoS
    {
        {
            std::lock_guard<std::mutex> guard(mFrameLock);
            Framed framed;
            if (const hx::ErrorID error = FrameLocked(package, framed); error != hx::NoError) {
                return error;
            }
            std::lock_guard<std::mutex> queue(mQueueLock);
            mFramed.push_back(std::move(framed));
        }
        // A close drains the queue after its level leaves CONNECTED: one
        // that came before this package reached the queue leaves it to be
        // taken back here.
        if (!t_lower::IsQoSConnected() && TakeBack(package)) {
            return hx::sl_WrongState;
        }
        t_lower::RequestSend();
        return hx::NoError;
    }
    // Under the data lock: the framed packages to the QoS queues, in the
    // order framed; one the QoS layer refuses is reported with its error.
    // All of them queue while the layer closes, to be reported with the
    // close.
    static void Feed(void* context, bool closing)
    {
        auto* layer = static_cast<UrpMuxerLayer*>(context);
        std::deque<Framed> framed;
        {
            std::lock_guard<std::mutex> queue(layer->mQueueLock);
            framed.swap(layer->mFramed);
        }
        for (Framed& entry : framed) {
            const hx::ErrorID error = layer->t_lower::Enqueue(entry.package, entry.level, entry.bytes, closing);
            if (error != hx::NoError) {
                layer->mMuxAbove.mOnWriteFinish(error, entry.package, layer->mMuxAbove.mWriteFinishUser);
            }
        }
    }

    int InitializeCompressionStates(PriorityLevel level)
    {
        std::lock_guard<std::mutex> guard(mFrameLock);
        return mFrame.InitializeCompressionStates(level);
    }
    int ReleaseCompressionStates(PriorityLevel level)
    {
        std::lock_guard<std::mutex> guard(mFrameLock);
        return mFrame.ReleaseCompressionStates(level);
    }
    bool IsCompressionActive(PriorityLevel level) const
    {
        std::lock_guard<std::mutex> guard(mFrameLock);
        return mFrame.IsActive(level);
    }

    // A copy reported written goes up as the package it was made of.
    static void OnWriteFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<UrpMuxerLayer*>(context);
        Package original = layer->TakeOriginal(package);
        layer->mMuxAbove.mOnWriteFinish(error, original ? original : package, layer->mMuxAbove.mWriteFinishUser);
    }
    // A package that cannot be taken apart leaves the level's stream
    // unusable: the connection is closed with its error.
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<UrpMuxerLayer*>(context);
        if (error == hx::NoError && package) {
            const PriorityLevel level{kOverQoS ? package->GetPriority() : 0};
            error = layer->mFrame.Unframe(*package, level);
            if (error != hx::NoError) {
                layer->t_lower::Close(error);
                return;
            }
        }
        layer->mMuxAbove.mOnReadFinish(error, package, layer->mMuxAbove.mReadFinishUser);
    }

private:
    struct Framed {
        Package package;
        PriorityLevel level;
        hx::mem::MemoryAtomList bytes;
    };

    // Under the three stack locks: a new connection starts with new streams
    // and nothing under way.
    void ReleaseStreams()
    {
        std::lock_guard<std::mutex> guard(mFrameLock);
        mFrame.ReleaseAll();
        {
            // Framed for the last connection, whose counts are gone.
            std::lock_guard<std::mutex> queue(mQueueLock);
            mFramed.clear();
        }
        mFramedCopies.clear();
    }
    // Under mFrameLock: the package framed, unless the QoS layer is not
    // connected or the package was withdrawn.
    hx::ErrorID FrameLocked(const Package& package, Framed& framed)
        requires kOverQoS
    {
        if (!t_lower::IsQoSConnected()) {
            return hx::sl_WrongState;
        }
        if (QoSLayerBase::IsCancelled(*package)) {
            return hx::sl_ApplicationCancelsPackage;
        }
        framed.package = package;
        framed.level = PriorityLevel{package->GetPriority()};
        SerialScatterGather bytes(*package);
        if (const hx::ErrorID error = mFrame.Frame(bytes, framed.level); error != hx::NoError) {
            return error;
        }
        framed.bytes.swap(bytes);
        return hx::NoError;
    }
    // The package's last entry out of the queue; false when it has gone on.
    bool TakeBack(const Package& package)
    {
        std::lock_guard<std::mutex> queue(mQueueLock);
        for (auto entry = mFramed.rbegin(); entry != mFramed.rend(); ++entry) {
            if (entry->package == package) {
                mFramed.erase(std::next(entry).base());
                return true;
            }
        }
        return false;
    }
    Package TakeOriginal(const Package& framed)
    {
        // Layers below may report without the data lock.
        hx::threading::BasicLock<> guard(Level::mDataLockRef);
        const auto entry = mFramedCopies.find(framed.get());
        if (entry == mFramedCopies.end()) {
            return Package();
        }
        Package original = std::move(entry->second.second);
        mFramedCopies.erase(entry);
        return original;
    }

    LayerCallBacks mMuxAbove;
    mutable std::mutex mFrameLock;
    MuxFrame mFrame;
    std::mutex mQueueLock;
    std::deque<Framed> mFramed;
    // Over a checksum layer: the framed copies handed below and not yet
    // reported written, each held with the package it was made of, so that
    // its address is not reused meanwhile. Under the data lock.
    std::map<const SerialScatterGather*, std::pair<Package, Package>> mFramedCopies;
};

}  // namespace sl

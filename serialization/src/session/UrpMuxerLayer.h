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
// FrameApart frames it into the queue of framed packages, and WriteFramed
// hands that queue to the QoS layer in the order framed, each level's
// packages in the order of its stream.
// Its level keeps no state of its own: the stack's level above and the
// layer's below tell where the connection is.
// Threads and locks: Write and WriteFramed under the stack's data lock;
// FrameApart on any thread, with or without it; the release of the streams
// under all three stack locks; reads on the lower layer's reading thread;
// write reports from below on any thread. mFrameLock, taken after every
// stack lock and around nothing but framing, guards the deflate streams,
// the queue of framed packages and the next ticket; the data lock guards
// the refused tickets and the copies' table.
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
            uint64_t ticket = 0;
            const hx::ErrorID error = FrameApart(package, ticket);
            return error != hx::NoError ? error : WriteFramed(ticket);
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

    // Frames the package into the queue of framed packages and names it by
    // its ticket; nothing is framed while the QoS layer is not connected or
    // for a withdrawn package. A stream's bytes of a package framed here
    // are sent unless the connection ends first.
    hx::ErrorID FrameApart(Package& package, uint64_t& ticket)
        requires kOverQoS
    {
        if (!t_lower::IsQoSConnected()) {
            return hx::sl_WrongState;
        }
        if (QoSLayerBase::IsCancelled(*package)) {
            return hx::sl_ApplicationCancelsPackage;
        }
        const PriorityLevel level{package->GetPriority()};
        SerialScatterGather framed(*package);
        std::lock_guard<std::mutex> guard(mFrameLock);
        if (const hx::ErrorID error = mFrame.Frame(framed, level); error != hx::NoError) {
            return error;
        }
        ticket = mNextTicket++;
        mFramed.push_back(Framed{ticket, package, level, std::move(framed)});
        return hx::NoError;
    }
    // Under the data lock: the framed packages to the QoS queues, in the
    // order framed; the result of the ticket's.
    hx::ErrorID WriteFramed(uint64_t ticket)
        requires kOverQoS
    {
        std::deque<Framed> framed;
        {
            std::lock_guard<std::mutex> guard(mFrameLock);
            framed.swap(mFramed);
        }
        bool found = false;
        hx::ErrorID own = hx::NoError;
        for (Framed& entry : framed) {
            const hx::ErrorID error = t_lower::Enqueue(entry.package, entry.level, entry.bytes);
            if (entry.ticket == ticket) {
                found = true;
                own = error;
            } else if (error != hx::NoError) {
                mRefused.emplace(entry.ticket, error);
            }
        }
        if (found) {
            return own;
        }
        // Handed over by an earlier writer: only a refusal was kept.
        const auto refused = mRefused.find(ticket);
        if (refused == mRefused.end()) {
            return hx::NoError;
        }
        own = refused->second;
        mRefused.erase(refused);
        return own;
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
    // Under the three stack locks: a new connection starts with new streams
    // and nothing under way.
    void ReleaseStreams()
    {
        std::lock_guard<std::mutex> guard(mFrameLock);
        mFrame.ReleaseAll();
        // Framed for the last connection, which has ended.
        for (const Framed& entry : mFramed) {
            mRefused.emplace(entry.ticket, hx::sl_WrongState);
        }
        mFramed.clear();
        mFramedCopies.clear();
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

    struct Framed {
        uint64_t ticket;
        Package package;
        PriorityLevel level;
        SerialScatterGather bytes;
    };

    LayerCallBacks mMuxAbove;
    mutable std::mutex mFrameLock;
    MuxFrame mFrame;
    std::deque<Framed> mFramed;
    uint64_t mNextTicket = 0;
    std::map<uint64_t, hx::ErrorID> mRefused;
    // Over a checksum layer: the framed copies handed below and not yet
    // reported written, each held with the package it was made of, so that
    // its address is not reused meanwhile. Under the data lock.
    std::map<const SerialScatterGather*, std::pair<Package, Package>> mFramedCopies;
};

}  // namespace sl

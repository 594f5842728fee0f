#pragma once

#include <atomic>

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "session/LayerVersions.h"
#include "session/QoSLayerBase.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The quality-of-service layer: packages wait in one queue per priority
// level until the send event or timer (on the layer-timer thread, under the
// stack's data lock) takes them out by the levels' shares and the send
// budget, reports each written to the layer above and hands it below as a
// frame of its own (QoSFrameHeader); frames read are cut apart again and go
// up as packages that carry their level.
// Threads: Write and the control operations come under the stack's locks;
// the lower layer reports on its own threads.
template <class t_lower>
class QoSLayer : public TransportStackPolicy<t_lower>, public QoSLayerBase {
    using Level = TransportStackPolicy<t_lower>;

public:
    using Package = LayerCallBacks::Package;

    ~QoSLayer() { StopTimer(this->mDataLockRef); }

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mQoSAbove = callbacks;
        LayerCallBacks below = WithOwnHandlers(callbacks, this);
        below.mOnGetProperties = &QoSLayerBase::OnGetProperties;
        below.mGetPropertiesUser = static_cast<QoSLayerBase*>(this);
        below.mOnSetProperties = &QoSLayerBase::OnSetProperties;
        below.mSetPropertiesUser = static_cast<QoSLayerBase*>(this);
        t_lower::ConnectCallBacks(below);
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(QoSLayerVersion());
        Level::mLayerName = "QoSLayer";
        t_lower::Enumerate(own, peer);
    }

    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        Level::SetState(LISTENING);
        const hx::ErrorID result = t_lower::Listen(settings, mode);
        if (result != hx::NoError) {
            Level::SetState(CLOSED);
        }
        return result;
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        Level::SetState(CONNECTING);
        const hx::ErrorID result = t_lower::Connect(settings);
        if (result != hx::NoError) {
            Level::SetState(CLOSED);
        }
        return result;
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires requires(t_lower& lower) { lower.Accept(settings, handle); }
    {
        Level::SetState(CONNECTING);
        const hx::ErrorID result = t_lower::Accept(settings, handle);
        if (result != hx::NoError) {
            Level::SetState(CLOSED);
        }
        return result;
    }
    // A layer that is closing or closed already leaves the layers below
    // alone: they are closing, or closed, too.
    void Close(hx::ErrorID reason)
    {
        if (this->BeginClose()) {
            t_lower::Close(reason);
        }
    }

    // Queues the package at its own level; sl_ApplicationCancelsPackage for
    // a withdrawn one.
    hx::ErrorID Write(Package& package)
    {
        if (IsCancelled(*package)) {
            return hx::sl_ApplicationCancelsPackage;
        }
        const hx::ErrorID error = Enqueue(package, PriorityLevel{package->GetPriority()});
        if (error == hx::NoError) {
            RequestSend();
        }
        return error;
    }
    // Under the data lock: at the end of the level's queue; sl_WrongState
    // unless connected. Whether the package was withdrawn is the caller's
    // to ask: the multiplexer asks before it compresses, and a package it
    // has compressed must be sent, withdrawn meanwhile or not, or the
    // level's stream at the peer loses its bytes.
    hx::ErrorID Enqueue(Package& package, PriorityLevel level) { return Enqueue(package, level, *package, false); }
    // The same with the bytes to send in place of the package's own; while
    // closing, a package queues to be reported with the close.
    hx::ErrorID Enqueue(Package& package, PriorityLevel level, const hx::mem::MemoryAtomList& bytes,
                        bool closing = false)
    {
        if (!closing && Level::mState.load() != CONNECTED) {
            return hx::sl_WrongState;
        }
        Queue(level, package, bytes);
        return hx::NoError;
    }
    bool IsQoSConnected() const { return Level::mState.load() == CONNECTED; }

    static void OnWriteFinish(hx::ErrorID error, Package&, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        layer->FrameWritten();
        if (error != hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "frame write has failed: " << error;
        }
    }
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        if (error != hx::NoError || !package) {
            layer->mQoSAbove.mOnReadFinish(error, package, layer->mQoSAbove.mReadFinishUser);
            return;
        }
        if (const hx::ErrorID bad = layer->ReadBytes(package, layer->Level::mState); bad != hx::NoError) {
            layer->t_lower::Close(bad);
            return;
        }
        layer->ReadFrames();
    }
    static void OnConnect(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        if (error == hx::NoError) {
            {
                hx::threading::BasicLock<> guard(*layer->mDataLockRef);
                layer->mCloseDue = hx::NoError;
                layer->StartSession(layer->Level::mMaxTimeOut.load());
                layer->StartTimer(layer, &SendTimer, &SendEvent, layer->mDataLockRef);
            }
            layer->Level::SetState(CONNECTED);
        } else {
            layer->Level::SetState(CLOSED);
        }
        layer->mQoSAbove.mOnConnect(error, layer->mQoSAbove.mConnectUser);
        if (error == hx::NoError) {
            layer->ReadFrames();
        }
    }
    static void OnListen(hx::ErrorID error, const std::string& address, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        layer->Level::SetState(error == hx::NoError ? ACCEPTING : CLOSED);
        layer->mQoSAbove.mOnListen(error, address, layer->mQoSAbove.mListenUser);
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        if (error != hx::NoError) {
            layer->Level::SetState(CLOSED);
        }
        layer->mQoSAbove.mOnAccept(error, handle, layer->mQoSAbove.mAcceptUser);
    }
    static void OnClose(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        const State state = layer->Level::mState.load();
        if (state == CONNECTED) {
            // Closing from here on, before the queues are drained: a write
            // made from a drain report, or waiting for the data lock, is
            // refused rather than queued after the last look at the queues.
            layer->Level::SetState(CLOSING);
        }
        layer->StopTimer(layer->mDataLockRef);
        {
            hx::threading::BasicLock<> guard(*layer->mDataLockRef);
            layer->EndSession(error);
        }
        layer->Level::SetState(CLOSED);
        if (state == LISTENING || state == ACCEPTING) {
            // A listening end that closes has accepted nothing.
            layer->mQoSAbove.mOnAccept(error != hx::NoError ? error : hx::sl_UserCancelsConnection,
                                    AcceptHandle::m_invalidHandle, layer->mQoSAbove.mAcceptUser);
            return;
        }
        layer->mQoSAbove.mOnClose(error, layer->mQoSAbove.mCloseUser);
    }

private:
    // Over a layer that hands out bytes only when asked, asks for the rest
    // of the frame under way until one has to wait for the peer; a layer
    // that reports whole packages needs no asking.
    void ReadFrames()
    {
        if constexpr (requires(t_lower& lower, SerialScatterGather& package, bool* done) {
                          lower.Read(uint32_t{}, package, done);
                      }) {
            hx::threading::BasicLock<> read(*this->mControlLockRef);
            while (Level::mState.load() == CONNECTED) {
                const uint32_t missing = GetReaderMissing();
                if (missing == 0) {
                    return;
                }
                Package piece(new SerialScatterGather());
                bool done = false;
                if (t_lower::Read(missing, *piece, &done) != hx::NoError || !done) {
                    return;  // closed, or the piece comes through OnReadFinish
                }
                if (const hx::ErrorID bad = ReadBytes(piece, Level::mState); bad != hx::NoError) {
                    t_lower::Close(bad);
                    return;
                }
            }
        }
    }

    static void SendTimer(void* context, const uint64_t& now)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        if (layer->Level::mState.load() != CONNECTED) {
            return;
        }
        hx::ErrorID error = layer->mCloseDue.exchange(hx::NoError);
        if (error == hx::NoError) {
            error = layer->SendTick(now, &SendBelow, layer);
        }
        layer->CloseAfterSend(error);
    }
    static void SendEvent(void* context, const uint64_t&)
    {
        auto* layer = static_cast<QoSLayer*>(context);
        if (layer->Level::mState.load() != CONNECTED) {
            return;
        }
        layer->CloseAfterSend(layer->SendNow(&SendBelow, layer));
    }
    void CloseAfterSend(hx::ErrorID error)
    {
        if (error == hx::NoError) {
            return;
        }
        // The timer holds the data lock only, and closing takes the control
        // lock before it: close now when that lock is free, else next tick.
        hx::threading::Lockable* control = this->mControlLockRef;
        if (control && !control->try_acquire_write()) {
            mCloseDue = error;
            ResumeTicks();
            return;
        }
        t_lower::Close(error);
        if (control) {
            control->release();
        }
    }
    static hx::ErrorID SendBelow(void* context, Package& frame)
    {
        return static_cast<QoSLayer*>(context)->t_lower::Write(frame);
    }

    // A close the send timer could not make at once.
    std::atomic<hx::ErrorID> mCloseDue{hx::NoError};
};

}  // namespace sl

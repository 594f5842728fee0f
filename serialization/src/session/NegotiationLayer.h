#pragma once

#include "ErrorID.h"
#include "FullLog.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "session/LayerVersions.h"
#include "session/NegotiationRecords.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The negotiation layer: once the layer below is connected, both ends send
// their class versions (NegotiationRecords) and compare the peer's with
// their own before any other data passes. A match stores the peer's
// records (type 24) in the stack's peer list, connects the layer above's
// write- and read-finished callbacks straight to the layer below and
// reports the connect; a mismatch or a bad message closes the layer below
// and reports the connect failed with that error.
// Threads: the control operations come under the stack's locks; the
// negotiation runs on the lower layer's reporting threads; the peer list is
// written under the stack's state lock.
template <class t_lower>
class NegotiationLayer : public TransportStackPolicy<t_lower> {
    using Level = TransportStackPolicy<t_lower>;

public:
    using Package = LayerCallBacks::Package;

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mNegotiationAbove = callbacks;
        RegisterBelow();
    }

    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(NegotiationLayerVersion());
        Level::mLayerName = "NegotiationLayer";
        t_lower::Enumerate(own, peer);
        mOwn.Sort(own);
        mPeerList = &peer;
    }

    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode)
    {
        Level::SetState(LISTENING);
        return Started(t_lower::Listen(settings, mode));
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings)
    {
        Level::SetState(CONNECTING);
        return Started(t_lower::Connect(settings));
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
        requires requires(t_lower& lower) { lower.Accept(settings, handle); }
    {
        Level::SetState(CONNECTING);
        return Started(t_lower::Accept(settings, handle));
    }
    // A layer that is closing or closed already leaves the layers below
    // alone: they are closing, or closed, too.
    void Close(hx::ErrorID reason)
    {
        if (this->BeginClose()) {
            t_lower::Close(reason);
        }
    }
    hx::ErrorID Write(Package& package)
    {
        if (Level::mState.load() != CONNECTED) {
            return hx::sl_WrongState;
        }
        return t_lower::Write(package);
    }

    const NegotiationRecords& OwnRecords() const { return mOwn; }

    static void OnWriteFinish(hx::ErrorID error, Package&, void*)
    {
        if (error != hx::NoError) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "class versions not sent: " << error;
        }
    }
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError || !package) {
            layer->Fail(error != hx::NoError ? error : hx::sl_DataContentError);
            return;
        }
        if constexpr (kStreamBelow) {
            if (layer->TakePiece(*package)) {
                layer->ReadPeerMessage();
            }
        } else {
            layer->MessageArrived(package);
        }
    }
    static void OnConnect(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<NegotiationLayer*>(context);
        if (error != hx::NoError) {
            layer->Level::SetState(CLOSED);
            layer->mNegotiationAbove.mOnConnect(error, layer->mNegotiationAbove.mConnectUser);
            return;
        }
        layer->Level::SetState(CONNECTING);
        Package records(new SerialScatterGather());
        layer->mOwn.Write(*records);
        // Set first: the peer's answer may come inside the write.
        layer->mSent = true;
        if (const hx::ErrorID sent = layer->t_lower::Write(records); sent != hx::NoError) {
            layer->Fail(sent);
            return;
        }
        if constexpr (kStreamBelow) {
            layer->StartReading();
        } else if (layer->mPeerMessage && layer->Level::mState.load() == CONNECTING) {
            layer->Negotiate();  // the peer's came first
        }
    }

private:
    // A layer below that hands out bytes only when asked (a socket, the
    // encryption layer) instead of reporting whole packages: the peer's
    // message is read from it piece by piece.
    static constexpr bool kStreamBelow = requires(t_lower& lower, SerialScatterGather& package, bool* done) {
        lower.Read(uint32_t{}, package, done);
    };

    void StartReading()
    {
        mAssembly = Package(new SerialScatterGather());
        mListsLeft = NegotiationRecords::kLists;
        mCountNext = true;
        mNeed = 2;
        ReadPeerMessage();
    }
    // Asks below for the next piece until one has to wait for the peer.
    void ReadPeerMessage()
    {
        hx::threading::BasicLock<> read(*this->mControlLockRef);
        while (mNeed > 0 && Level::mState.load() == CONNECTING) {
            Package piece(new SerialScatterGather());
            bool done = false;
            if (const hx::ErrorID error = t_lower::Read(mNeed, *piece, &done); error != hx::NoError) {
                Fail(error);
                return;
            }
            if (!done || !TakePiece(*piece)) {
                return;  // the piece comes through OnReadFinish, or the message is complete
            }
        }
    }
    // A list's count, or its records; false once the message is whole (and
    // handled) or bad.
    bool TakePiece(SerialScatterGather& piece)
    {
        if (mNeed == 0 || !mAssembly) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << piece.size() << " bytes read outside the class versions";
            Fail(hx::sl_DataContentError);
            return false;
        }
        if (mCountNext) {
            uint8_t bytes[2] = {};
            piece.copy_front(bytes, sizeof(bytes));
            const uint32_t count = bytes[0] | (static_cast<uint32_t>(bytes[1]) << 8);
            if (count > NegotiationRecords::kMaxRecordsPerList) {
                hx::FullLog(hx::LogError) << HX_LOG_POS << "a list of " << count << " class versions is refused";
                Fail(hx::sl_DataContentError);
                return false;
            }
            mAssembly->push_back(piece);
            mCountNext = false;
            mNeed = count * ClassVersion::kRecordSize;
            if (mNeed > 0) {
                return true;
            }
        } else {
            mAssembly->push_back(piece);
        }
        mCountNext = true;
        mNeed = --mListsLeft > 0 ? 2 : 0;
        if (mNeed > 0) {
            return true;
        }
        Package whole = std::move(mAssembly);
        MessageArrived(whole);
        return false;
    }

    void MessageArrived(Package& package)
    {
        NegotiationLayer* layer = this;
        // A transport reports its close later and may still hand up what the
        // peer sent meanwhile: a failed or closing negotiation compares no
        // more.
        const State state = Level::mState.load();
        if (mFailure != hx::NoError || state == CLOSING || state == CLOSED) {
            hx::FullLog(hx::LogWarning) << HX_LOG_POS << "a package of " << package->size()
                                        << " bytes after the negotiation has ended is dropped";
            return;
        }
        if (!layer->mPeerMessage) {
            layer->mPeerMessage = package;
            if (layer->mSent) {
                layer->Negotiate();
            }
            return;
        }
        if (!layer->mSent) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "a second package of " << package->size()
                                      << " bytes before the class versions were sent";
            layer->Fail(hx::sl_DataContentError);
            return;
        }
        // Ours are on their way and the peer, done with them, sends data
        // while its own versions still wait here: compare them first.
        layer->Negotiate();
        if (layer->Level::mState.load() == CONNECTED) {
            layer->mNegotiationAbove.mOnReadFinish(hx::NoError, package, layer->mNegotiationAbove.mReadFinishUser);
        }
    }

public:
    static void OnListen(hx::ErrorID error, const std::string& address, void* context)
    {
        auto* layer = static_cast<NegotiationLayer*>(context);
        layer->Level::SetState(error == hx::NoError ? ACCEPTING : CLOSED);
        layer->mNegotiationAbove.mOnListen(error, address, layer->mNegotiationAbove.mListenUser);
    }
    static void OnAccept(hx::ErrorID error, AcceptHandle handle, void* context)
    {
        auto* layer = static_cast<NegotiationLayer*>(context);
        layer->mNegotiationAbove.mOnAccept(error, handle, layer->mNegotiationAbove.mAcceptUser);
    }
    // A close while the versions were still being compared, the owner's
    // included, ends the connect.
    static void OnClose(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<NegotiationLayer*>(context);
        const State state = layer->Level::mState.load();
        const bool connecting =
            state == CONNECTING || (state == CLOSING && layer->Level::mPreviousState.load() == CONNECTING);
        const hx::ErrorID failure = layer->mFailure;
        layer->Level::SetState(CLOSED);
        layer->Reset();
        layer->RegisterBelow();
        if (connecting) {
            const hx::ErrorID reported =
                failure != hx::NoError ? failure : error != hx::NoError ? error : hx::sl_ConnectionClosed;
            layer->mNegotiationAbove.mOnConnect(reported, layer->mNegotiationAbove.mConnectUser);
            return;
        }
        layer->mNegotiationAbove.mOnClose(error, layer->mNegotiationAbove.mCloseUser);
    }

private:
    hx::ErrorID Started(hx::ErrorID result)
    {
        Reset();
        if (result != hx::NoError) {
            Level::SetState(CLOSED);
        }
        return result;
    }
    void Reset()
    {
        mAssembly = nullptr;
        mNeed = 0;
        mPeerMessage = nullptr;
        mSent = false;
        mFailure = hx::NoError;
    }
    // Own handlers below until connected; then the layer above's data
    // callbacks go below unchanged and data skips this layer.
    void RegisterBelow()
    {
        LayerCallBacks below = WithOwnHandlers(mNegotiationAbove, this);
        if (Level::mState.load() == CONNECTED) {
            below.mOnWriteFinish = mNegotiationAbove.mOnWriteFinish;
            below.mWriteFinishUser = mNegotiationAbove.mWriteFinishUser;
            below.mOnReadFinish = mNegotiationAbove.mOnReadFinish;
            below.mReadFinishUser = mNegotiationAbove.mReadFinishUser;
        }
        t_lower::ConnectCallBacks(below);
    }
    void Negotiate()
    {
        NegotiationRecords peer;
        hx::ErrorID result = peer.Read(*mPeerMessage);
        if (result == hx::NoError) {
            result = mOwn.Compare(peer);
        }
        if (result != hx::NoError) {
            Fail(result);
            return;
        }
        mPeerMessage = nullptr;
        if (mPeerList) {
            hx::threading::BasicLock<> guard(*this->mStateLockRef);
            // The list describes the peer of this connection only.
            mPeerList->clear();
            peer.AppendAsPeer(*mPeerList);
        }
        Level::SetState(CONNECTED);
        RegisterBelow();
        mNegotiationAbove.mOnConnect(hx::NoError, mNegotiationAbove.mConnectUser);
    }
    // Closes below; the close report then ends the connect with the error.
    void Fail(hx::ErrorID error)
    {
        if (mFailure == hx::NoError) {
            mFailure = error;
        }
        mPeerMessage = nullptr;
        t_lower::Close(error);
    }

    LayerCallBacks mNegotiationAbove;
    NegotiationRecords mOwn;
    ClassVersionList* mPeerList = nullptr;
    // The peer's message when it came before this end had sent its own.
    Package mPeerMessage;
    bool mSent = false;
    hx::ErrorID mFailure = hx::NoError;
    // Reading from a byte stream: the message so far, the lists still to
    // come, whether a count or records come next, and the bytes asked for.
    Package mAssembly;
    size_t mListsLeft = 0;
    bool mCountNext = true;
    uint32_t mNeed = 0;
};

}  // namespace sl

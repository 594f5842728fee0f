#pragma once

#include "ErrorID.h"
#include "Lockable.h"
#include "replication/SerialScatterGather.h"
#include "session/CheckSumFrame.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The checksum layer of the stacks without QoS: every package goes below
// in a CheckSumFrame, and the bytes read are cut into frames again, each
// checked before its payload goes up as a package. It announces no version
// of its own: the multiplexer above appends its record.
// Its level is CONNECTED from the connect report to a close, then CLOSING
// until the close report.
// Threads: Write under the stack's data lock; reads and the read phase on
// the lower layer's reading thread, under the read lock when this layer
// asks for them.
template <class t_lower>
class CheckSumLayer : public TransportStackPolicy<t_lower> {
    using Level = TransportStackPolicy<t_lower>;

public:
    using Package = LayerCallBacks::Package;

    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mCheckSumAbove = callbacks;
        LayerCallBacks below = callbacks;
        below.mOnReadFinish = &OnReadFinish;
        below.mReadFinishUser = this;
        below.mOnConnect = &OnConnect;
        below.mConnectUser = this;
        below.mOnClose = &OnClose;
        below.mCloseUser = this;
        t_lower::ConnectCallBacks(below);
    }

    // Closing from here on: what the layer below still reads before it
    // reports the close goes up no more.
    void Close(hx::ErrorID reason)
    {
        if (Level::mState.load() == CONNECTED) {
            Level::SetState(CLOSING);
        }
        t_lower::Close(reason);
    }

    hx::ErrorID Write(Package& package)
    {
        if (const hx::ErrorID error = CheckSumFrame::Wrap(*package); error != hx::NoError) {
            return error;
        }
        return t_lower::Write(package);
    }

    // 0: not reading; 1: reading.
    int GetReadPhase() const { return mReader.GetPhase(); }

    // Reading starts before the connect goes up: whatever the peer sends in
    // answer to it must find the layer reading.
    static void OnConnect(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<CheckSumLayer*>(context);
        if (error == hx::NoError) {
            layer->mReader.Start();
        }
        layer->Level::SetState(error == hx::NoError ? CONNECTED : CLOSED);
        layer->mCheckSumAbove.mOnConnect(error, layer->mCheckSumAbove.mConnectUser);
        if (error != hx::NoError) {
            layer->mReader.Stop();
            return;
        }
        layer->ReadFrames();
    }
    static void OnClose(hx::ErrorID error, void* context)
    {
        auto* layer = static_cast<CheckSumLayer*>(context);
        layer->mReader.Stop();
        layer->Level::SetState(CLOSED);
        layer->mCheckSumAbove.mOnClose(error, layer->mCheckSumAbove.mCloseUser);
    }
    static void OnReadFinish(hx::ErrorID error, Package& package, void* context)
    {
        auto* layer = static_cast<CheckSumLayer*>(context);
        if (error != hx::NoError || !package) {
            layer->mCheckSumAbove.mOnReadFinish(error, package, layer->mCheckSumAbove.mReadFinishUser);
            return;
        }
        if (layer->TakeBytes(*package)) {
            layer->ReadFrames();
        }
    }

private:
    // Each whole frame's payload goes up as a package while connected, so
    // that a close begun on one (a package that does not inflate) hands up
    // none after it; a bad frame closes the connection (false).
    bool TakeBytes(SerialScatterGather& bytes)
    {
        hx::ErrorID error = mReader.Append(bytes);
        hx::mem::MemoryAtomList payload;
        while (error == hx::NoError && Level::mState.load() == CONNECTED && mReader.Next(payload, error)) {
            Package up(new SerialScatterGather());
            up->swap(payload);
            mCheckSumAbove.mOnReadFinish(hx::NoError, up, mCheckSumAbove.mReadFinishUser);
        }
        if (error != hx::NoError) {
            t_lower::Close(error);
            return false;
        }
        return true;
    }

    // Over a layer that hands out bytes only when asked (a socket, the
    // encryption layer), asks for the rest of the frame under way until one
    // has to wait for the peer; a layer that reports whole packages needs no
    // asking.
    void ReadFrames()
    {
        if constexpr (requires(t_lower& lower, SerialScatterGather& package, bool* done) {
                          lower.Read(uint32_t{}, package, done);
                      }) {
            hx::threading::BasicLock<> read(*this->mControlLockRef);
            while (Level::mState.load() == CONNECTED) {
                const uint32_t missing = mReader.Missing();
                if (missing == 0) {
                    return;
                }
                Package piece(new SerialScatterGather());
                bool done = false;
                if (t_lower::Read(missing, *piece, &done) != hx::NoError || !done || !TakeBytes(*piece)) {
                    return;  // closed, or the piece comes through OnReadFinish
                }
            }
        }
    }

    LayerCallBacks mCheckSumAbove;
    CheckSumFrameReader mReader;
};

}  // namespace sl

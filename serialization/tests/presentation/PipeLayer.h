#pragma once

// An in-memory byte-stream transport for tests of the layers above a
// socket: two joined ends carry each other's writes; reads are requests for
// exact byte counts, as on the socket layers. Nothing moves between the ends
// until a test pumps, so every exchange is stepped and runs on the test's
// thread.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl::test {

class PipeLayer : public TransportStackPolicy<TransportStackPolicyTerminator> {
public:
    using Package = LayerCallBacks::Package;

    static void Join(PipeLayer& a, PipeLayer& b)
    {
        a.mPeer = &b;
        b.mPeer = &a;
    }

    void ConnectCallBacks(const LayerCallBacks& callbacks) { mUp = callbacks; }
    const LayerCallBacks& CallBacksAbove() const { return mUp; }
    void Enumerate(ClassVersionList& own, ClassVersionList&)
    {
        own.push_back(ClassVersion(ClassVersion::PROTOCOL_LAYER, "PipeLayer", "$Revision: 1.1 $", "$Revision: 1.1 $"));
        mLayerName = "PipeLayer";
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS&)
    {
        mCalls.push_back("Connect");
        SetState(CONNECTING);
        return hx::NoError;
    }
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int mode)
    {
        mCalls.push_back("Listen " + std::to_string(mode));
        SetState(LISTENING);
        return hx::NoError;
    }
    void Close(hx::ErrorID reason)
    {
        mCalls.push_back("Close " + std::to_string(reason));
        if (mState.load() == CLOSED || mClosePending) {
            return;
        }
        SetState(CLOSING);
        mClosePending = true;
        mCloseReason = reason;
    }
    hx::ErrorID Write(Package& package)
    {
        if (mState.load() != CONNECTED) {
            return hx::sl_ConnectionClosed;
        }
        if (mWriteResult != hx::NoError) {
            return mWriteResult;
        }
        std::vector<unsigned char> bytes(package->size());
        if (!bytes.empty()) {
            package->copy(bytes.data());
        }
        mWire.insert(mWire.end(), bytes.begin(), bytes.end());
        // Past mPassLimit the peer hears nothing more: it has gone silent.
        const size_t passed = std::min(bytes.size(), mPassLimit - std::min(mPassLimit, mPassed));
        mPassed += passed;
        if (mPeer && passed > 0) {
            mPeer->mInbound.push_back(bytes.data(), static_cast<uint32_t>(passed));
        }
        if (mFinishWritesAtOnce) {
            mUp.mOnWriteFinish(hx::NoError, package, mUp.mWriteFinishUser);
        } else {
            mUnfinished.push_back(package);
        }
        return hx::NoError;
    }
    hx::ErrorID Read(uint32_t count, SerialScatterGather& package, bool* done)
    {
        if (done) {
            *done = false;
        }
        if (mState.load() != CONNECTED) {
            return hx::sl_ConnectionClosed;
        }
        if (done && mRequests.empty() && mInbound.size() >= count) {
            mInbound.pop_front(package, count);
            *done = true;
            return hx::NoError;
        }
        mRequests.push_back(count);
        return hx::NoError;
    }

    void ReportConnect(hx::ErrorID error)
    {
        SetState(error == hx::NoError ? CONNECTED : CLOSED);
        mUp.mOnConnect(error, mUp.mConnectUser);
    }
    hx::ErrorID ReportProperties(std::string properties)
    {
        return mUp.mOnSetProperties(properties, mUp.mSetPropertiesUser);
    }
    // Bytes as if the peer had written them.
    void Inject(const std::vector<unsigned char>& bytes)
    {
        mInbound.push_back(bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    void FinishWrites(hx::ErrorID error)
    {
        while (!mUnfinished.empty()) {
            Package package = mUnfinished.front();
            mUnfinished.pop_front();
            mUp.mOnWriteFinish(error, package, mUp.mWriteFinishUser);
        }
    }

    // Delivers the reads that the bytes there cover, then a close of this
    // end or of the peer; true when anything was delivered.
    bool Pump()
    {
        bool moved = false;
        while (mState.load() == CONNECTED && !mRequests.empty() && mInbound.size() >= mRequests.front()) {
            const uint32_t count = mRequests.front();
            mRequests.pop_front();
            Package package(new SerialScatterGather());
            mInbound.pop_front(*package, count);
            moved = true;
            mUp.mOnReadFinish(hx::NoError, package, mUp.mReadFinishUser);
        }
        const bool peerGone = mPeer && mPeer->mState.load() == CLOSED && mState.load() == CONNECTED;
        if (mClosePending || peerGone) {
            const hx::ErrorID reason = mClosePending ? mCloseReason : hx::sl_ConnectionClosed;
            mClosePending = false;
            mRequests.clear();
            SetState(CLOSED);
            moved = true;
            mUp.mOnClose(reason, mUp.mCloseUser);
        }
        return moved;
    }

    LayerCallBacks mUp;
    PipeLayer* mPeer = nullptr;
    hx::mem::MemoryAtomList mInbound;
    std::deque<uint32_t> mRequests;
    std::deque<Package> mUnfinished;
    std::vector<unsigned char> mWire;  // every byte written, in order
    size_t mPassLimit = SIZE_MAX;      // bytes that reach the peer at most
    size_t mPassed = 0;
    std::vector<std::string> mCalls;
    hx::ErrorID mWriteResult = hx::NoError;
    bool mFinishWritesAtOnce = true;
    bool mClosePending = false;
    hx::ErrorID mCloseReason = hx::NoError;
};

// Pumps both ends until nothing moves (bounded, so a loop fails instead of hanging).
inline int PumpBoth(PipeLayer& a, PipeLayer& b)
{
    int rounds = 0;
    while (rounds < 100000) {
        const bool movedA = a.Pump();
        const bool movedB = b.Pump();
        if (!movedA && !movedB) {
            break;
        }
        ++rounds;
    }
    return rounds;
}

// The layer callbacks of a chain's top, recorded: "connect 0", "close
// 131074", "write 0 3" (error, bytes left in the package), "read 0 5",
// "properties <text>"; the bytes read, in order.
class TopRecorder {
public:
    using Package = LayerCallBacks::Package;

    LayerCallBacks CallBacks()
    {
        LayerCallBacks top;
        top.mOnWriteFinish = [](hx::ErrorID error, Package& package, void* self) {
            Of(self)->mEvents.push_back("write " + std::to_string(error) + " " + std::to_string(package->size()));
        };
        top.mWriteFinishUser = this;
        top.mOnReadFinish = [](hx::ErrorID error, Package& package, void* self) {
            TopRecorder* recorder = Of(self);
            recorder->mEvents.push_back("read " + std::to_string(error) + " " + std::to_string(package->size()));
            std::vector<unsigned char> bytes(package->size());
            if (!bytes.empty()) {
                package->copy(bytes.data());
            }
            recorder->mBytes.insert(recorder->mBytes.end(), bytes.begin(), bytes.end());
        };
        top.mReadFinishUser = this;
        top.mOnConnect = [](hx::ErrorID error, void* self) {
            Of(self)->mEvents.push_back("connect " + std::to_string(error));
        };
        top.mConnectUser = this;
        top.mOnListen = [](hx::ErrorID error, const std::string& text, void* self) {
            Of(self)->mEvents.push_back("listen " + std::to_string(error) + " " + text);
        };
        top.mListenUser = this;
        top.mOnClose = [](hx::ErrorID error, void* self) {
            Of(self)->mEvents.push_back("close " + std::to_string(error));
        };
        top.mCloseUser = this;
        top.mOnAccept = [](hx::ErrorID error, AcceptHandle, void* self) {
            Of(self)->mEvents.push_back("accept " + std::to_string(error));
        };
        top.mAcceptUser = this;
        top.mOnGetProperties = [](std::string&, void*) {};
        top.mGetPropertiesUser = this;
        top.mOnSetProperties = [](std::string& properties, void* self) {
            Of(self)->mProperties.push_back(properties);
            return hx::NoError;
        };
        top.mSetPropertiesUser = this;
        return top;
    }

    std::vector<std::string> mEvents;
    std::vector<std::string> mProperties;
    std::vector<unsigned char> mBytes;

private:
    static TopRecorder* Of(void* self) { return static_cast<TopRecorder*>(self); }
};

// One end of a layer chain over a pipe, with the stack's three locks and
// a recorder on top.
template <class t_chain>
class ChainEnd {
public:
    ChainEnd()
    {
        mChain.AssignLockRefs(&mControlLock, &mDataLock, &mStateLock);
        mChain.ConnectCallBacks(mTop.CallBacks());
    }

    t_chain& chain() { return mChain; }
    PipeLayer& pipe() { return static_cast<PipeLayer&>(mChain); }
    TopRecorder& top() { return mTop; }

private:
    hx::threading::Lockable mControlLock;
    hx::threading::Lockable mDataLock;
    hx::threading::Lockable mStateLock;
    t_chain mChain;
    TopRecorder mTop;
};

}  // namespace sl::test

#pragma once

// Layers for tests and benchmarks of the stack frame: a transport whose
// results a test scripts and whose reports a test makes, which also joins a
// peer as an in-memory pair; and a layer that passes everything through, to
// make chains of more than one level.

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "replication/SerialScatterGather.h"
#include "SmartPtr.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl::test {

// Scripted layers alive, and the thread that ended the last one.
inline std::atomic<int> gLiveScriptedLayers{0};
inline std::atomic<std::thread::id> gLastScriptedLayerEndedOn{};
// How many of the next Accept calls of any scripted layer refuse.
inline std::atomic<int> gScriptedAcceptsToRefuse{0};

class ScriptedLayer : public TransportStackPolicy<TransportStackPolicyTerminator> {
public:
    using Package = LayerCallBacks::Package;

    ScriptedLayer() { ++gLiveScriptedLayers; }
    ~ScriptedLayer()
    {
        gLastScriptedLayerEndedOn = std::this_thread::get_id();
        --gLiveScriptedLayers;
    }

    static ClassVersion Version()
    {
        return ClassVersion(ClassVersion::PROTOCOL_LAYER, "ScriptedLayer", "$Revision: 1.2 $", "$Revision: 1.1 $");
    }

    // Two layers whose writes arrive at each other as reads, at once.
    static void Join(ScriptedLayer& a, ScriptedLayer& b)
    {
        a.mPeer = &b;
        b.mPeer = &a;
    }

    void ConnectCallBacks(const LayerCallBacks& callbacks) { mUp = callbacks; }
    // Property strings of the owner go up from here.
    const LayerCallBacks& CallBacksAbove() const { return mUp; }
    friend std::ostream& operator<<(std::ostream& os, const ScriptedLayer&) { return os << "\n ScriptedLayer\n"; }
    void Enumerate(ClassVersionList& own, ClassVersionList&)
    {
        own.push_back(Version());
        mLayerName = "ScriptedLayer";
    }
    hx::ErrorID Listen(const CONNECTION_SETTINGS&, int mode)
    {
        mCalls.push_back("Listen " + std::to_string(mode));
        if (mListenResult == hx::NoError) {
            SetState(LISTENING);
        }
        return mListenResult;
    }
    hx::ErrorID Connect(const CONNECTION_SETTINGS&)
    {
        mCalls.push_back("Connect");
        if (mConnectResult == hx::NoError) {
            SetState(CONNECTING);
        }
        return mConnectResult;
    }
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle handle)
    {
        mCalls.push_back("Accept " + std::to_string(handle.mValue));
        for (int left = gScriptedAcceptsToRefuse.load(); left > 0;) {
            if (gScriptedAcceptsToRefuse.compare_exchange_weak(left, left - 1)) {
                return hx::sl_ConnectionRefused;
            }
        }
        return mAcceptResult;
    }
    void Close(hx::ErrorID reason)
    {
        mCalls.push_back("Close " + std::to_string(reason));
        SetState(CLOSING);
        if (mCloseAtOnce) {
            ReportClose(reason);
        }
    }
    hx::ErrorID Write(Package& package)
    {
        if (mWriteResult != hx::NoError) {
            return mWriteResult;
        }
        if (mState.load() != CONNECTED) {
            return hx::sl_ConnectionClosed;
        }
        if (mPeer) {
            if (mWireTap) {
                mWireTap(*package);
            }
            ReportWriteFinish(hx::NoError, package);
            // Written, the package is the sender's no more: the peer gets the
            // object itself with what a wire carries (port, flags, bytes).
            package->mObjectProperties = nullptr;
            package->mMessageProperties = nullptr;
            package->mSenderId = SerialScatterGather::kNoSender;
            mPeer->ReportRead(hx::NoError, package);
            return hx::NoError;
        }
        if (mInsideWrite) {
            mInsideWrite(package);
        }
        mWritten.push_back(package);
        if (mFinishWritesAtOnce) {
            ReportWriteFinish(hx::NoError, package);
        }
        return mResultAfterWrite;
    }

    // Reports to the layer above, as the layer's own thread would.
    void ReportConnect(hx::ErrorID error)
    {
        SetState(error == hx::NoError ? CONNECTED : CLOSED);
        mUp.mOnConnect(error, mUp.mConnectUser);
    }
    void ReportListen(hx::ErrorID error, const std::string& address)
    {
        SetState(error == hx::NoError ? ACCEPTING : CLOSED);
        mUp.mOnListen(error, address, mUp.mListenUser);
    }
    void ReportAccept(hx::ErrorID error, AcceptHandle handle)
    {
        mUp.mOnAccept(error, handle, mUp.mAcceptUser);
    }
    void ReportClose(hx::ErrorID error)
    {
        SetState(CLOSED);
        mUp.mOnClose(error, mUp.mCloseUser);
    }
    void ReportRead(hx::ErrorID error, Package& package) { mUp.mOnReadFinish(error, package, mUp.mReadFinishUser); }
    void ReportWriteFinish(hx::ErrorID error, Package& package)
    {
        mUp.mOnWriteFinish(error, package, mUp.mWriteFinishUser);
    }
    hx::ErrorID ReportProperties(std::string& properties)
    {
        return mUp.mOnSetProperties(properties, mUp.mSetPropertiesUser);
    }

    LayerCallBacks mUp;
    hx::ErrorID mListenResult = hx::NoError;
    hx::ErrorID mConnectResult = hx::NoError;
    hx::ErrorID mAcceptResult = hx::NoError;
    hx::ErrorID mWriteResult = hx::NoError;
    // What a write returns after it has taken the package.
    hx::ErrorID mResultAfterWrite = hx::NoError;
    std::function<void(Package&)> mInsideWrite;
    // Sees every package on its way to the joined peer, as written.
    std::function<void(const SerialScatterGather&)> mWireTap;
    bool mFinishWritesAtOnce = true;
    bool mCloseAtOnce = false;
    std::vector<std::string> mCalls;
    std::vector<Package> mWritten;
    ScriptedLayer* mPeer = nullptr;
};

// A transport that, like the network layer, takes no property strings
// from the owner.
class SealedLayer : public ScriptedLayer {
public:
    const LayerCallBacks& CallBacksAbove() const = delete;
    friend std::ostream& operator<<(std::ostream& os, const SealedLayer&) { return os << "\n NetworkLayer\n"; }
};

// A transport whose Accept refuses every connection.
class RefusingLayer : public ScriptedLayer {
public:
    hx::ErrorID Accept(const CONNECTION_SETTINGS&, AcceptHandle handle)
    {
        mCalls.push_back("Accept " + std::to_string(handle.mValue));
        return hx::sl_ConnectionRefused;
    }
};

// A transport that refuses the connections whose handles are odd.
class OddRefusingLayer : public ScriptedLayer {
public:
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
    {
        ScriptedLayer::Accept(settings, handle);
        return handle.mValue % 2 != 0 ? hx::sl_ConnectionRefused : hx::NoError;
    }
};

template <class t_lower>
class PassLayer : public TransportStackPolicy<t_lower> {
public:
    using Package = LayerCallBacks::Package;

    static ClassVersion Version()
    {
        return ClassVersion(ClassVersion::PROTOCOL_LAYER, "PassLayer", "$Revision: 1.7 $", "$Revision: 1.7 $");
    }

    void ConnectCallBacks(const LayerCallBacks& callbacks) { t_lower::ConnectCallBacks(callbacks); }
    void Enumerate(ClassVersionList& own, ClassVersionList& peer)
    {
        own.push_back(Version());
        this->mLayerName = "PassLayer";
        t_lower::Enumerate(own, peer);
    }
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int mode) { return t_lower::Listen(settings, mode); }
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings) { return t_lower::Connect(settings); }
    void Close(hx::ErrorID reason) { t_lower::Close(reason); }
    hx::ErrorID Write(Package& package) { return t_lower::Write(package); }
};

// A pass-through layer that, like the QoS layer, answers a property query
// with figures of its own: mFigures is appended on the way up.
template <class t_lower>
class FiguresLayer : public PassLayer<t_lower> {
public:
    void ConnectCallBacks(const LayerCallBacks& callbacks)
    {
        mAbove = callbacks;
        LayerCallBacks own = callbacks;
        own.mOnGetProperties = &OnGetProperties;
        own.mGetPropertiesUser = this;
        t_lower::ConnectCallBacks(own);
    }
    static void OnGetProperties(std::string& properties, void* context)
    {
        auto* layer = static_cast<FiguresLayer*>(context);
        properties += layer->mFigures;
        layer->mAbove.mOnGetProperties(properties, layer->mAbove.mGetPropertiesUser);
    }

    LayerCallBacks mAbove;
    std::string mFigures;
};

}  // namespace sl::test

#pragma once

#include <map>
#include <ostream>
#include <string>
#include <utility>

#include "reflection/ClassVersion.h"
#include "ErrorID.h"
#include "Lockable.h"
#include "SmartPtr.h"
#include "local_connection/LocalConnection.h"
#include "stack/AcceptHandle.h"
#include "stack/TransportStackPolicy.h"
#include "transport/ConnectionSettings.h"

namespace sl {

// The only layer of the local-connection stack: one channel between local
// processes, carried by the LocalConnection of the settings' channel access
// type. A listener's channel name is the target address; a connecting
// layer's is the target, "%" and the process id; an accepted layer takes the
// listener's name and the peer name filed under its accept handle.
//
// Threads and locks: the stack calls Listen, Connect, Accept and Close with
// its three locks held and Write with its write lock; the local connection
// calls back from its worker (or, for Close, on the closing thread). The
// stack's locks, in the one order read, write, close (mControlLockRef,
// mDataLockRef, mStateLockRef): OnListen, OnConnect, OnAccept and ShutDown
// hold all three, OnReadFinish the read lock, Close the close lock; they
// guard the names, the last error and the callbacks. Callbacks to the stack
// are made with these locks held, except the accepted callback of a
// successful OnAccept.
class LocalConnectionLayer : public TransportStackPolicy<TransportStackPolicyTerminator, false, false> {
public:
    using Package = LayerCallBacks::Package;

    LocalConnectionLayer() = default;
    // Unbinds without closing: the stack closes the channel first.
    ~LocalConnectionLayer();
    LocalConnectionLayer(const LocalConnectionLayer&) = delete;
    LocalConnectionLayer& operator=(const LocalConnectionLayer&) = delete;

    // Called by the stack.
    void ConnectCallBacks(const LayerCallBacks& callbacks);
    void Enumerate(ClassVersionList& own, ClassVersionList& upper);
    hx::ErrorID Listen(const CONNECTION_SETTINGS& settings, int acceptMode);
    hx::ErrorID Connect(const CONNECTION_SETTINGS& settings);
    hx::ErrorID Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle);
    void Close(hx::ErrorID error);
    hx::ErrorID Write(Package& package);
    // 0 on a layer that is not bound.
    int GetScheduledBytes() const;
    // (own channel name, peer channel name).
    std::pair<std::string, std::string> GetChannelName() const;
    hx::ErrorID LayerInit(const CONNECTION_SETTINGS& settings);
    hx::ErrorID LayerExit();

    // Called by the local connection.
    void OnListen(hx::ErrorID error);
    void OnConnect(hx::ErrorID error, const std::string& peer, long long channelId);
    void OnAccept(hx::ErrorID error, const std::string& peer, long long channelId);
    void OnReadFinish(hx::ErrorID error, Package& package);
    void ShutDown();

    // The eight callbacks the stack registered.
    const LayerCallBacks& GetStackCallBacks() const { return mUp; }
    const hx::smart_ptr::Ptr<LocalConnection>& GetLocalConnection() const { return mLocalConnection; }
    // The hand-out table: accept handles filed and not taken over yet.
    static size_t AcceptingSocketCount();

    friend std::ostream& operator<<(std::ostream& os, const LocalConnectionLayer& layer);

private:
    hx::threading::Lockable* ReadLock() const { return mControlLockRef; }
    hx::threading::Lockable* WriteLock() const { return mDataLockRef; }
    hx::threading::Lockable* CloseLock() const { return mStateLockRef; }
    class AllLocks {
    public:
        explicit AllLocks(const LocalConnectionLayer& layer)
            : mRead(layer.ReadLock()), mWrite(layer.WriteLock()), mClose(layer.CloseLock())
        {
        }

    private:
        hx::threading::BasicLock<> mRead;
        hx::threading::BasicLock<> mWrite;
        hx::threading::BasicLock<> mClose;
    };
    // A request the local connection refused: back to the state before.
    void MoveBack();

    static hx::threading::Lockable gLocalFlashPlayerConnectionLock;
    static hx::threading::Lockable mAcceptingSocketListLock;
    static std::map<AcceptHandle, std::string> mAcceptingSocketList;

    LayerCallBacks mUp;
    hx::ErrorID mLastError = hx::NoError;
    std::string mOwnName;
    std::string mPeerName;
    int mAcceptMode = 0;
    hx::smart_ptr::Ptr<LocalConnection> mLocalConnection;
    bool mBound = false;
};

}  // namespace sl

#include "local_connection/LocalConnectionLayer.h"

#include <cerrno>

#include "FullLog.h"
#include "session/LayerVersions.h"
#include "threading/ThreadInfo.h"
#include "threading/ThreadPool.h"

namespace sl {

namespace {

void ReleaseLocalConnection(hx::smart_ptr::Ptr<LocalConnection>* connection)
{
    delete connection;
}

}  // namespace

hx::threading::Lockable LocalConnectionLayer::gLocalFlashPlayerConnectionLock;
hx::threading::Lockable LocalConnectionLayer::mAcceptingSocketListLock;
std::map<AcceptHandle, std::string> LocalConnectionLayer::mAcceptingSocketList;

LocalConnectionLayer::~LocalConnectionLayer()
{
    LayerExit();
}

void LocalConnectionLayer::ConnectCallBacks(const LayerCallBacks& callbacks)
{
    mUp = callbacks;
}

void LocalConnectionLayer::Enumerate(ClassVersionList& own, ClassVersionList&)
{
    own.push_back(LocalConnectionLayerVersion());
    mLayerName = "LocalConnectionLayer";
}

hx::ErrorID LocalConnectionLayer::LayerInit(const CONNECTION_SETTINGS& settings)
{
    hx::threading::BasicLock<> lock(gLocalFlashPlayerConnectionLock);
    if (mBound) {
        return hx::NoError;
    }
    mLocalConnection = LocalConnection::Create(settings.channel_access_type);
    // Without an area no worker serves the requests: a listen, connect or
    // accept would wait for ever for its answer.
    if (!mLocalConnection || !mLocalConnection->HasArea()) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "no local connection area for channel access type "
                                  << settings.channel_access_type << ", hx_CouldNotCreateFile";
        mLocalConnection = nullptr;
        return hx::hx_CouldNotCreateFile;
    }
    mBound = true;
    return hx::NoError;
}

hx::ErrorID LocalConnectionLayer::LayerExit()
{
    hx::smart_ptr::Ptr<LocalConnection> connection;
    {
        hx::threading::BasicLock<> lock(gLocalFlashPlayerConnectionLock);
        connection = mLocalConnection;
        mLocalConnection = nullptr;
        mBound = false;
    }
    if (connection) {
        connection->Detach(this);
        if (connection->IsCurrentThread()) {
            // A layer destroyed from a callback on the worker: the worker
            // cannot wait for its own end, so a last reference goes to the
            // pool, or to the thread that ends the pool.
            auto* held = new hx::smart_ptr::Ptr<LocalConnection>(connection);
            connection = nullptr;
            hx::threading::ThreadPool::GetDynamicSingletonPtr()->ExecuteEnd(&ReleaseLocalConnection, held);
        }
    }
    return hx::NoError;
}

void LocalConnectionLayer::MoveBack()
{
    const State current = mState.load();
    mState.store(mPreviousState.load());
    mPreviousState.store(current);
}

hx::ErrorID LocalConnectionLayer::Listen(const CONNECTION_SETTINGS& settings, int acceptMode)
{
    mAcceptMode = acceptMode;
    if (const hx::ErrorID error = LayerInit(settings)) {
        return error;
    }
    mOwnName = settings.network_settings.target_address;
    SetState(LISTENING);
    if (const hx::ErrorID error = mLocalConnection->Listen(this)) {
        MoveBack();
        return error;
    }
    mLastError = hx::NoError;
    return hx::NoError;
}

hx::ErrorID LocalConnectionLayer::Connect(const CONNECTION_SETTINGS& settings)
{
    if (const hx::ErrorID error = LayerInit(settings)) {
        return error;
    }
    mPeerName = settings.network_settings.target_address;
    mOwnName = mPeerName + "%" + std::to_string(hx::threading::GetCurrentProcessID());
    SetState(CONNECTING);
    if (const hx::ErrorID error = mLocalConnection->Connect(this)) {
        MoveBack();
        return error;
    }
    mLastError = hx::NoError;
    return hx::NoError;
}

hx::ErrorID LocalConnectionLayer::Accept(const CONNECTION_SETTINGS& settings, AcceptHandle handle)
{
    std::string peer;
    bool filed = false;
    {
        hx::threading::BasicLock<> lock(mAcceptingSocketListLock);
        auto found = mAcceptingSocketList.find(handle);
        if (found != mAcceptingSocketList.end()) {
            peer = found->second;
            filed = true;
            mAcceptingSocketList.erase(found);
        }
    }
    // A handle that names no peer has nothing to take over.
    if (!filed) {
        return hx::sl_ConnectionClosed;
    }
    if (const hx::ErrorID error = LayerInit(settings)) {
        return error;
    }
    mOwnName = settings.network_settings.target_address;
    mPeerName = peer;
    SetState(CONNECTING);
    if (const hx::ErrorID error = mLocalConnection->Accept(this)) {
        MoveBack();
        return error;
    }
    mLastError = hx::NoError;
    return hx::NoError;
}

void LocalConnectionLayer::OnListen(hx::ErrorID error)
{
    AllLocks locks(*this);
    if (mState.load() != LISTENING) {
        ShutDown();
        return;
    }
    SetState(error != hx::NoError ? CLOSED : mAcceptMode == 1 ? CONNECTING : ACCEPTING);
    const std::string text = "--SessionId \"" + mOwnName + "\"";
    if (mUp.mOnListen) {
        mUp.mOnListen(error, text, mUp.mListenUser);
    }
}

void LocalConnectionLayer::OnConnect(hx::ErrorID error, const std::string& peer, long long)
{
    AllLocks locks(*this);
    if (mState.load() != CONNECTING) {
        ShutDown();
        return;
    }
    if (error != hx::NoError) {
        SetState(CLOSED);
    } else {
        mPeerName = peer;
        SetState(CONNECTED);
    }
    if (mUp.mOnConnect) {
        mUp.mOnConnect(error, mUp.mConnectUser);
    }
}

void LocalConnectionLayer::OnAccept(hx::ErrorID error, const std::string& peer, long long)
{
    const AcceptHandle handle;
    {
        AllLocks locks(*this);
        if (mState.load() != ACCEPTING) {
            ShutDown();
            return;
        }
        if (error != hx::NoError) {
            SetState(CLOSED);
        } else {
            hx::threading::BasicLock<> lock(mAcceptingSocketListLock);
            mAcceptingSocketList[handle] = peer;
        }
    }
    // Reported without this stack's locks: the stack hands the peer to a
    // new stack, whose connect report then reaches this one from a thread
    // that holds the new stack's locks.
    if (mUp.mOnAccept) {
        mUp.mOnAccept(error, handle, mUp.mAcceptUser);
    }
}

void LocalConnectionLayer::OnReadFinish(hx::ErrorID error, Package& package)
{
    hx::threading::BasicLock<> lock(ReadLock());
    if (mUp.mOnReadFinish) {
        mUp.mOnReadFinish(error, package, mUp.mReadFinishUser);
    }
}

hx::ErrorID LocalConnectionLayer::Write(Package& package)
{
    if (mState.load() != CONNECTED || !mLocalConnection) {
        return hx::sl_ConnectionClosed;
    }
    if (const hx::ErrorID error =
            mLocalConnection->SendMessage(mPeerName, mOwnName, package->mSecondList, *package, false)) {
        return error;
    }
    if (mUp.mOnWriteFinish) {
        mUp.mOnWriteFinish(hx::NoError, package, mUp.mWriteFinishUser);
    }
    return hx::NoError;
}

void LocalConnectionLayer::Close(hx::ErrorID error)
{
    hx::threading::BasicLock<> lock(CloseLock());
    const State state = mState.load();
    if (state == CLOSED || state == CLOSING) {
        return;
    }
    mLastError = error;
    SetState(CLOSING);
    if (mLocalConnection) {
        mLocalConnection->Close(this, error);
    }
}

void LocalConnectionLayer::ShutDown()
{
    AllLocks locks(*this);
    if (mPreviousState.load() == CLOSING) {
        return;
    }
    mOwnName.clear();
    mPeerName.clear();
    const State before = mState.load() == CLOSING ? mPreviousState.load() : mState.load();
    SetState(CLOSED);
    // A channel that ends before it was connected never reports success,
    // even after a Close(0): the stack would take it as connected.
    const hx::ErrorID unfinished = mLastError != hx::NoError ? mLastError : hx::sl_ConnectionClosed;
    switch (before) {
    case LISTENING:
        if (mUp.mOnListen) {
            mUp.mOnListen(unfinished, std::string(), mUp.mListenUser);
        }
        break;
    case ACCEPTING:
        if (mUp.mOnAccept) {
            mUp.mOnAccept(unfinished, AcceptHandle::m_invalidHandle, mUp.mAcceptUser);
        }
        break;
    case CONNECTING:
        if (mUp.mOnConnect) {
            mUp.mOnConnect(unfinished, mUp.mConnectUser);
        }
        break;
    default:
        if (mUp.mOnClose) {
            mUp.mOnClose(mLastError, mUp.mCloseUser);
        }
        break;
    }
}

int LocalConnectionLayer::GetScheduledBytes() const
{
    return mLocalConnection ? mLocalConnection->GetPendingBytes(PriorityLevel(9)) : 0;
}

std::pair<std::string, std::string> LocalConnectionLayer::GetChannelName() const
{
    return {mOwnName, mPeerName};
}

size_t LocalConnectionLayer::AcceptingSocketCount()
{
    hx::threading::BasicLock<> lock(mAcceptingSocketListLock);
    return mAcceptingSocketList.size();
}

std::ostream& operator<<(std::ostream& os, const LocalConnectionLayer& layer)
{
    const State state = layer.mState.load();
    const int lastError = errno;
    os << "\n IsClosed() == " << (state == CLOSED) << "\n IsListening() == " << (state == LISTENING)
       << "\n IsConnecting() == " << (state == CONNECTING) << "\n IsConnected() == " << (state == CONNECTED)
       << "\n hx::Min time out: " << layer.mMinTimeOut.load() << ", last error: ";
    if (os.flags() & (std::ios::hex | std::ios::oct)) {
        os << static_cast<unsigned>(lastError);
    } else {
        os << lastError;
    }
    return os;
}

}  // namespace sl

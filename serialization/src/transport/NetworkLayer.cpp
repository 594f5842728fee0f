#include "transport/NetworkLayer.h"

#include <algorithm>
#include <iterator>

#include "FullLog.h"
#include "socket/HTTPTunnelLayer.h"
#include "socket/RelayTunnelLayer.h"
#include "socket/SocketTransport.h"
#include "transport/ConnectionSettingsManager.h"
#include "transport/DetectionHelper.h"

namespace sl {

namespace network_layer {

constexpr char kLogPath[] = "serialization/src/NetworkLayer";

// The transport an access type names, or null.
std::unique_ptr<NetworkLayerInterface> MakeTransport(NETWORK_SETTINGS::NETWORK_ACCESS_TYPE access)
{
    switch (access) {
    case NETWORK_SETTINGS::DIRECT_CONNECTION:
        return std::make_unique<TcpIpDirectLayer_ot>();
    case NETWORK_SETTINGS::DIRECT_PORT_443:
    case NETWORK_SETTINGS::DIRECT_PORT_80:
    case NETWORK_SETTINGS::PROXY_SSL:
        return std::make_unique<RelayTunnelLayer>();
    case NETWORK_SETTINGS::PROXY_HTTP_POST:
        return std::make_unique<HTTPTunnelLayer>();
    default:
        return nullptr;
    }
}

}  // namespace network_layer


NetworkLayer::NetworkLayer() : mDetectionHelper(std::make_unique<DetectionHelper>(this)) {}

NetworkLayer::~NetworkLayer()
{
    // First: a result that arrives from now on reaches no one.
    mDetectionHelper.reset();
    mTransport = nullptr;
    // Each transport ends its workers and polling without notifying.
    mTransports.clear();
    mEnded.clear();
}

void NetworkLayer::ConnectCallBacks(const LayerCallBacks& callbacks)
{
    AllLocks locks(*this);
    mUp = callbacks;
    mUp.mOnGetProperties = nullptr;
    mUp.mGetPropertiesUser = nullptr;
    mUp.mOnSetProperties = nullptr;
    mUp.mSetPropertiesUser = nullptr;
    if (NetworkLayerInterface* transport = mTransport.load()) {
        transport->ConnectCallBacks(mUp);
    }
}

void NetworkLayer::RetireTransport()
{
    mTransport = nullptr;
    mPendingClose = hx::NoError;
    // A stack that connects again and again would otherwise keep every
    // transport it ever made; those before the last ended a connect ago.
    if (mTransports.size() > 1) {
        const auto last = mTransports.end() - 1;
        std::move(mTransports.begin(), last, std::back_inserter(mEnded));
        mTransports.erase(mTransports.begin(), last);
    }
}

hx::ErrorID NetworkLayer::Connect(const CONNECTION_SETTINGS& settings)
{
    CONNECTION_SETTINGS copy = settings;
    {
        AllLocks locks(*this);
        RetireTransport();
    }
    // A stack connects under its own locks and frees them itself before
    // its next connect, where it holds none.
    if (!LockHeldHere()) {
        FreeEndedTransports();
    }
    if (copy.network_settings.verified) {
        return doConnect(copy);
    }
    return mDetectionHelper->startDetectNetworkSettings(copy);
}

void NetworkLayer::FreeEndedTransports()
{
    std::vector<std::unique_ptr<NetworkLayerInterface>> ended;
    {
        AllLocks locks(*this);
        ended.swap(mEnded);
    }
    // A transport's end waits for its workers, which may take the locks.
    ended.clear();
}

bool NetworkLayer::LockHeldHere() const
{
    for (const hx::threading::Lockable* lock : {mControlLockRef, mDataLockRef, mStateLockRef}) {
        if (lock && lock->IsHeldByCurrentThread()) {
            return true;
        }
    }
    return false;
}

hx::ErrorID NetworkLayer::doConnect(CONNECTION_SETTINGS& settings)
{
    std::unique_ptr<NetworkLayerInterface> made = network_layer::MakeTransport(settings.network_settings.access);
    if (!made) {
        hx::FullLog(hx::LogError) << hx::LogPosition(network_layer::kLogPath, __LINE__, this) << "no transport for "
                                  << settings.network_settings.access;
        return hx::sl_UnknownNetworkProperties;
    }
    AllLocks locks(*this);
    NetworkLayerInterface* transport = made.get();
    mTransports.push_back(std::move(made));
    transport->AssignLockRefs(mControlLockRef, mDataLockRef, mStateLockRef);
    transport->ConnectCallBacks(mUp);
    mTransport.store(transport, std::memory_order_release);
    const hx::ErrorID started = transport->Connect(settings);
    // A close that came while the transport was being chosen ends it now.
    const hx::ErrorID reason = started != hx::NoError ? started : mPendingClose;
    if (reason != hx::NoError) {
        transport->Close(reason);
        if (started != hx::NoError) {
            // Nothing was started, so the transport reports nothing.
            NotifyConnect(started);
        }
    }
    return hx::NoError;
}

hx::ErrorID NetworkLayer::Listen(const CONNECTION_SETTINGS&, int)
{
    return hx::NoError;
}

void NetworkLayer::Close(hx::ErrorID reason)
{
    AllLocks locks(*this);
    if (NetworkLayerInterface* transport = mTransport.load()) {
        transport->Close(reason);
        return;
    }
    if (mDetectionHelper->Cancel()) {
        // The connect under way fails with the reason, as a close during
        // any connect does.
        NotifyConnect(reason);
        return;
    }
    // The result is being handled: doConnect closes the transport it makes.
    mPendingClose = reason;
}

void NetworkLayer::NotifyConnect(hx::ErrorID error)
{
    AllLocks locks(*this);
    if (mUp.mOnConnect) {
        mUp.mOnConnect(error, mUp.mConnectUser);
    }
}

void NetworkLayer::Enumerate(ClassVersionList& own, ClassVersionList&)
{
    own.push_back(ClassVersion(ClassVersion::PROTOCOL_LAYER, "TcpIpDirectLayer_w_Select", "Revision: 1.72.0.0 ",
                               "$Revision: 1.62 "));
    mLayerName = "TcpIpDirectLayer_w_Select";
}

// ---- the detection helper

hx::ErrorID DetectionHelper::startDetectNetworkSettings(const CONNECTION_SETTINGS& settings)
{
    ConnectionSettingsManager* manager = ConnectionSettingsManager::GetDynamicSingletonPtr();
    hx::smart_ptr::Ptr<CONNECTION_SETTINGS> request(new CONNECTION_SETTINGS());
    *request = settings;
    {
        // The key is known before the request: a stored answer may come
        // before requestConnectionSettings returns.
        std::lock_guard<std::mutex> guard(mLock);
        mTargetKey = ConnectionSettingsManager::buildTargetString(request);
        mAwaiting = true;
    }
    manager->mDetectionResultSignal.disconnect(this, &DetectionHelper::DetectionResultHandler);
    manager->mDetectionResultSignal.connect(this, &DetectionHelper::DetectionResultHandler);
    manager->requestConnectionSettings(request, false);
    return hx::NoError;
}

void DetectionHelper::DetectionResultHandler(std::string key, hx::ErrorID error,
                                             hx::smart_ptr::Ptr<CONNECTION_SETTINGS> settings)
{
    if (error != hx::NoError) {
        hx::FullLog(hx::LogError) << hx::LogPosition(network_layer::kLogPath, __LINE__, mLayer) << "Detection failed - error : "
                                  << error;
    }
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (key != mTargetKey) {
            hx::FullLog(hx::LogError) << hx::LogPosition(network_layer::kLogPath, __LINE__, mLayer)
                                      << "Received Target does not equal the start target : " << key << " / "
                                      << mTargetKey;
            return;
        }
        // A close of the layer, or an answer taken already.
        if (!mAwaiting) {
            return;
        }
        mAwaiting = false;
    }
    StopListening();
    if (error != hx::NoError || !settings) {
        mLayer->NotifyConnect(error != hx::NoError ? error : hx::sl_UnknownNetworkProperties);
        return;
    }
    const hx::ErrorID chosen = mLayer->doConnect(*settings);
    if (chosen != hx::NoError) {
        mLayer->NotifyConnect(chosen);
    }
}

bool DetectionHelper::Cancel()
{
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (!mAwaiting) {
            return false;
        }
        mAwaiting = false;
    }
    StopListening();
    return true;
}

void DetectionHelper::StopListening()
{
    if (ConnectionSettingsManager* manager = ConnectionSettingsManager::GetSingletonPtr()) {
        manager->mDetectionResultSignal.disconnect(this, &DetectionHelper::DetectionResultHandler);
    }
}

std::ostream& operator<<(std::ostream& os, const NetworkLayer&)
{
    return os << "\n NetworkLayer\n";
}

}  // namespace sl

#include "StandardInterface.h"

#include <thread>

#include "FullLog.h"
#include "providers/ServiceProviderForClipboard.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"
#include "rpc/RPC_Server.h"
#include "stack/StackBuilds.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/Time.h"

namespace varno {

namespace {

constexpr auto kComponentStackCloseStep = std::chrono::milliseconds(10);
constexpr int32_t kComponentThreadFinishMs = 5000;

}  // namespace

hx::smart_ptr::Ptr<sl::ControlConnector> VarnoComponent::BuildProductStack()
{
    return hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
}

VarnoComponent::StandardInterface(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                                  bool ownThread, StackBuilder buildStack, std::chrono::milliseconds clipboardWait,
                                  LifeTrace trace)
    : mVirtualMouseManager(this), mCommandDomain(this), mTrace(std::move(trace))
{
    // Nothing is sent before the domain is the adapter's again, once the
    // providers and the component thread are there.
    SetConferenceCommandRMI(nullptr);
    Trace("members");
    mServiceFactory = std::make_unique<VarnoServiceFactory>(*this, server, switching, mHandleManager,
                                                            mProviderProperties, mVirtualMouseManager, clipboardWait);
    if (!mServiceFactory->IsReady()) {
        mConstructionResult = hx::vuror_InternalLibInitFailed;
        return;
    }
    Trace("service factory");
    if (ownThread) {
        mOwnThread = hx::smart_ptr::Ptr<hx::threading::ThreadObj>(new hx::threading::ThreadObj());
        mOwnThread->Start();
        mInternalThread = mOwnThread->GetThreadInfo();
    } else {
        mInternalThread = hx::MessageLoop::GetDynamicSingletonPtr()->GetThreadInfo();
    }
    Trace("component thread");
    ConnectDesktopEvents();
    Trace("desktop provider's events");
    SetConferenceCommandRMI(&mCommandDomain);
    Trace("command domain");
    mStack = buildStack ? buildStack() : nullptr;
    if (!mStack) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the session component has no protocol stack";
        mConstructionResult = hx::vuror_InternalLibInitFailed;
        return;
    }
    Trace("protocol stack");
    mPinger = sl::ConnectionKeepAlive::CreatePinger("client");
    mKeepAlive = std::make_unique<sl::ConnectionKeepAlive>(*mPinger, mStack, "the server");
    Trace("keep-alive");
    ConnectStackEvents();
    Trace("stack's notices");
    mPeerConnection = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mStack));
    Trace("peer connection");
    ConnectDeliverySignals();
    ConnectBlockEvents(mServiceFactory->GetFileTransferProvider(), true);
    Trace("file-transfer provider's events");
    InitConnectStringDefaults();
    Trace("connect-string defaults");
    ConnectWindowEvents();
    Trace("window events");
    ConnectOverlayEvents();
    Trace("partner pointers");
    InitializeWindowLists();
    Trace("window list");
    if (al::ServiceProviderForClipboard* clipboard = mServiceFactory->GetClipboardProvider()) {
        clipboard->InitEvents();
        ConnectBlockEvents(*clipboard, false);
    }
    Trace("clipboard provider's events");
    ConnectPictureEvents();
    Trace("desktop picture events");
}

VarnoComponent::~StandardInterface()
{
    // A question still waiting on a stack thread answers "no" now.
    EndKeyQueries();
    EndProxyLogin();
    Trace("questions ended");
    ReleaseSessionLogging();
    Trace("session log");
    DisconnectDeliverySignals();
    // The stack's notices and the providers' events as well: no slot may
    // run on another thread while the members go.
    disconnect_all();
    Trace("remaining connections");
    PauseBeforeTeardown();
    Trace("pause");
    UnbindCommandDomain();
    Trace("command domain");
    // No provider may stay attached to the stack, nor an XML provider be
    // left behind, once the factory goes.
    if (mServiceFactory) {
        ShutdownTransfersAndProviders();
    }
    Trace("transfers");
    CloseStack();
    mKeepAlive.reset();
    sl::RPC_Server::Destroy(mPinger);
    Trace("keep-alive");
    // A stack from a stack builder holds its owner's reference until
    // DeleteThis; one held only through pointers has none to drop. The peer
    // connection's reference keeps it until that goes.
    if (mStack) {
        mStack->DeleteThis();
    }
    mStack = nullptr;
    Trace("protocol stack");
    if (mPeerConnection) {
        mPeerConnection->Disconnect();
        mPeerConnection = nullptr;
    }
    Trace("peer connection");
    {
        hx::threading::BasicLock<> guard(mConnectStringLock);
        mOptionParser.reset();
    }
    Trace("option parser");
    mSecondApplicationServerConnector = nullptr;
    mApplicationServerConnector = nullptr;
    // The view models' connections to the desktop provider go with them.
    DeletePreviewViewers();
    Trace("preview viewers");
    mServiceFactory.reset();
    Trace("service factory");
    // Its deliveries have stopped with the connections above.
    if (mOwnThread) {
        mOwnThread->FinishThread(kComponentThreadFinishMs);
        mOwnThread = nullptr;
    }
    Trace("component thread");
    disconnect_all();
}

void VarnoComponent::ReleaseSessionLogging()
{
    if (mSessionLogging.mLogger && mSessionLogging.mProxy) {
        mSessionLogging.mProxy->RemoveSessionLogger(mSessionLogging.mLogger.get());
    }
    mSessionLogging.mLogger.reset();
    mSessionLogging.mProxy.reset();
}

void VarnoComponent::PauseBeforeTeardown()
{
    // Work that the stack's threads began on the component's behalf ends
    // in this time.
    const uint64_t pause = mTeardownPauseMs.load();
    const uint64_t start = hx::time::time_ms();
    while (hx::time::time_ms() - start < pause) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void VarnoComponent::CloseStack()
{
    if (!mStack) {
        return;
    }
    if (!mStack->IsClosed()) {
        mStack->Close(hx::sl_UserCancelsConnection);
    }
    const uint64_t wait = mStackCloseWaitMs.load();
    const uint64_t start = hx::time::time_ms();
    while (!mStack->IsClosed()) {
        if (hx::time::time_ms() - start >= wait) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the protocol stack did not report closed within " << wait
                                      << " ms";
            return;
        }
        std::this_thread::sleep_for(kComponentStackCloseStep);
    }
}

hx::ErrorID VarnoComponent::BindCommandDomain()
{
    sl::SourceConnector* source = mStack ? mStack->GetTopSourceConnector() : nullptr;
    sl::SinkConnector* sink = mStack ? mStack->GetTopSinkConnector() : nullptr;
    if (!source || !sink) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "command domain not bound: the stack has no top connectors";
        return hx::sl_ConnectionClosed;
    }
    const uint16_t port = mCommandDomain.GetPort();
    hx::ErrorID error = source->ConnectSink(port, mCommandDomain);
    if (error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "command domain not bound for receiving (" << error << ")";
        return error;
    }
    error = mCommandDomain.ConnectSink(port, *sink);
    if (error != hx::NoError) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "command domain not bound for sending (" << error << ")";
        source->DisconnectSink(port, mCommandDomain);
        return error;
    }
    mCommandDomainBound = true;
    return error;
}

void VarnoComponent::UnbindCommandDomain()
{
    if (mKeepAlive) {
        mKeepAlive->Stop();
    }
    // A close report that follows the component's own unbinding may come
    // under the stack's locks: it must not take the domain's lock.
    if (!mCommandDomainBound.exchange(false)) {
        return;
    }
    const uint16_t port = mCommandDomain.GetPort();
    if (sl::SourceConnector* source = mStack ? mStack->GetTopSourceConnector() : nullptr) {
        source->DisconnectAll(port);
    }
    mCommandDomain.DisconnectAll(port);
}

hx::ErrorID VarnoComponent::ConnectServiceProvider(const TransferConnectionDescriptor& record)
{
    al::ServiceProviderInterface* provider = record.mProvider;
    if (!provider) {
        return hx::vuror_InvalidHandle;
    }
    if (!record.mSending) {
        return provider->AddPeerConnection(*mPeerConnection, al::ServiceNodeInterface::RECEIVE);
    }
    provider->Activate();
    const hx::ErrorID attached = provider->AddPeerConnection(*mPeerConnection, al::ServiceNodeInterface::SEND);
    const hx::ErrorID started = provider->StartSending();
    return attached != hx::NoError ? attached : started;
}

hx::ErrorID VarnoComponent::DisconnectServiceProvider(const TransferConnectionDescriptor& record)
{
    al::ServiceProviderInterface* provider = record.mProvider;
    if (!provider) {
        return hx::vuror_InvalidHandle;
    }
    hx::ErrorID detached = hx::NoError;
    hx::ErrorID stopped = hx::NoError;
    if (record.mSending) {
        stopped = provider->StopSending();
        detached = provider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::SEND);
    } else {
        detached = provider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::RECEIVE);
        stopped = provider->StopReceiving();
    }
    if (--provider->mConnectionCount == 0 && record.mServiceType == VarnoServiceFactory::kPointerMouseType && !record.mSending) {
        mVirtualMouseManager.HideAllPointerMouses();
    }
    provider->Deactivate();
    mServiceFactory->ReleaseAndDeleteServiceProvider(record);
    return detached != hx::NoError ? detached : stopped;
}

void VarnoComponent::DetachBlockConnection(const TransferConnectionDescriptor& record)
{
    al::ServiceProviderInterface* provider = record.mProvider;
    if (al::BlockServiceProviderInterface* blocks = provider->GetBlockBasedSpInterface()) {
        blocks->mConnectionHandle = Handle();
    }
    provider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::SEND);
    provider->StopSending();
    provider->RemovePeerConnection(*mPeerConnection, al::ServiceNodeInterface::RECEIVE);
    provider->StopReceiving();
}

void VarnoComponent::ShutdownTransfersAndProviders()
{
    // Under the lock throughout: the factory's counts and the XML providers
    // change only under it. Nothing is sent, so the lock order holds.
    hx::threading::BasicLock<> guard(mStateLock);
    std::map<Handle, TransferConnectionDescriptor> records;
    records.swap(mTransfers);
    mRemoteControlRequests.clear();
    mAnnouncements.clear();
    for (const auto& [handle, record] : records) {
        al::ServiceProviderInterface* provider = record.mProvider;
        if (!provider) {
            continue;
        }
        provider->Deactivate();
        if (provider->GetStreamBasedInterface()) {
            DisconnectServiceProvider(record);
        } else {
            DetachBlockConnection(record);
        }
    }
}

bool VarnoComponent::FindTransfer(Handle transfer, TransferConnectionDescriptor& record) const
{
    hx::threading::BasicLock<> guard(mStateLock);
    const auto found = mTransfers.find(transfer);
    if (found == mTransfers.end()) {
        return false;
    }
    record = found->second;
    return true;
}

void VarnoComponent::EnterTransfer(const TransferConnectionDescriptor& record)
{
    hx::threading::BasicLock<> guard(mStateLock);
    mTransfers[record.mTransfer] = record;
}

size_t VarnoComponent::GetTransferCount() const
{
    hx::threading::BasicLock<> guard(mStateLock);
    return mTransfers.size();
}

bool VarnoComponent::IsServicePoint(Handle handle)
{
    return handle.mWord0 >> 24 == hx::VarnoHandleManager::kServicePoint;
}

ServiceTypeId VarnoComponent::ServiceTypeOf(Handle servicePoint)
{
    return static_cast<ServiceTypeId>(static_cast<int32_t>(static_cast<int8_t>(servicePoint.mWord1 >> 24)));
}

al::ServiceProviderInterface* VarnoComponent::ProviderOf(Handle transfer) const
{
    const auto found = mTransfers.find(transfer);
    return found == mTransfers.end() ? nullptr : found->second.mProvider;
}

hx::ErrorID VarnoComponent::Uninit()
{
    return mEntered ? hx::vuror_ComponentIsConnected : hx::NoError;
}

hx::ErrorID VarnoComponent::Services_GetServices(std::vector<ServiceTypeId>& types)
{
    return mServiceFactory->Services_GetServices(types);
}

hx::ErrorID VarnoComponent::Services_GetServiceInformation(ServiceTypeId type, ServiceInformation& info)
{
    return mServiceFactory->Services_GetServiceInformation(type, info);
}

al::ServiceProviderForRemoteControl* VarnoComponent::GetServiceProviderForRemoteControl()
{
    return &mServiceFactory->GetRemoteControlProvider();
}

al::ServiceProviderForDesktopTransfer* VarnoComponent::GetServiceProviderForDesktopTransfer()
{
    return mServiceFactory->GetDesktopProvider();
}

VirtualMouseManager* VarnoComponent::GetVirtualMouseManager()
{
    return &mVirtualMouseManager;
}

hx::configuration::PropertyStoreInterface* VarnoComponent::GetPropertyStore()
{
    return &mProperties;
}

bool VarnoComponent::CurrentIsInternalVarnoThread()
{
    return mInternalThread && pthread_equal(mInternalThread->mThreadId, hx::threading::GetCurrentThreadId()) != 0;
}

hx::smart_ptr::Ptr<hx::threading::ThreadInfo> VarnoComponent::GetInternalMsgThreadInfo()
{
    return mInternalThread;
}

hx::smart_ptr::Ptr<ApplicationServerConnector> VarnoComponent::GetInternalAppServerConnector()
{
    return nullptr;
}

}  // namespace varno

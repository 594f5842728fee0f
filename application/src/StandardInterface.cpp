#include "StandardInterface.h"

#include <thread>

#include "FullLog.h"
#include "ServiceProviderForClipboard.h"
#include "replication/SinkConnector.h"
#include "replication/SourceConnector.h"
#include "stack/StackBuilds.h"
#include "threading/mac_osx/MessageLoop_macosx.h"
#include "time/Time.h"

namespace varno {

namespace {

constexpr EventId kComponentTransferFailed = 24;
constexpr EventId kComponentSendingAnnounced = 19;
constexpr EventId kComponentReceivingAnnounced = 20;
constexpr auto kComponentStackCloseStep = std::chrono::milliseconds(10);
constexpr int32_t kComponentThreadFinishMs = 5000;
constexpr uint64_t kTeardownPauseMs = 100;

}  // namespace

hx::smart_ptr::Ptr<sl::ControlConnector> VarnoComponent::BuildProductStack()
{
    return hx::smart_ptr::Ptr<sl::ControlConnector>(sl::Create_AUTH_TUNNEL_STACK_W_QOS());
}

VarnoComponent::StandardInterface(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                                  bool ownThread, StackBuilder buildStack, std::chrono::milliseconds clipboardWait)
    : mVirtualMouseManager(this), mCommandDomain(this)
{
    mServiceFactory = std::make_unique<VarnoServiceFactory>(*this, server, switching, mHandleManager,
                                                            mProviderProperties, mVirtualMouseManager, clipboardWait);
    if (!mServiceFactory->IsReady()) {
        mConstructionResult = hx::vuror_InternalLibInitFailed;
        return;
    }
    if (ownThread) {
        mOwnThread = hx::smart_ptr::Ptr<hx::threading::ThreadObj>(new hx::threading::ThreadObj());
        mOwnThread->Start();
        mInternalThread = mOwnThread->GetThreadInfo();
    } else {
        mInternalThread = hx::MessageLoop::GetDynamicSingletonPtr()->GetThreadInfo();
    }
    ConnectDesktopEvents();
    mStack = buildStack ? buildStack() : nullptr;
    if (!mStack) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "the session component has no protocol stack";
        mConstructionResult = hx::vuror_InternalLibInitFailed;
        return;
    }
    mPeerConnection = hx::smart_ptr::Ptr<al::PeerConnection>(new al::PeerConnection(mStack));
    ConnectDeliverySignals();
    ConnectBlockEvents(mServiceFactory->GetFileTransferProvider(), true);
    InitConnectStringDefaults();
    ConnectOverlayEvents();
    InitializeWindowLists();
    if (al::ServiceProviderForClipboard* clipboard = mServiceFactory->GetClipboardProvider()) {
        ConnectBlockEvents(*clipboard, false);
    }
    ConnectPictureEvents();
}

VarnoComponent::~StandardInterface()
{
    // A question still waiting on a stack thread answers "no" now.
    EndKeyQueries();
    EndProxyLogin();
    // No queued delivery may reach a component whose members are going.
    disconnect_all();
    PauseBeforeTeardown();
    UnbindCommandDomain();
    // No provider may stay attached to the stack, nor an XML provider be
    // left behind, once the factory goes.
    if (mServiceFactory) {
        ShutdownTransfersAndProviders();
    }
    CloseStack();
    if (mPeerConnection) {
        mPeerConnection->Disconnect();
        mPeerConnection = nullptr;
    }
    // A stack from a stack builder holds its owner's reference until
    // DeleteThis; one held only through pointers has none to drop.
    if (mStack) {
        mStack->DeleteThis();
    }
    mStack = nullptr;
    // The view models' connections to the desktop provider go with them.
    DeletePreviewViewers();
    mServiceFactory.reset();
    if (mOwnThread) {
        mOwnThread->FinishThread(kComponentThreadFinishMs);
        mOwnThread = nullptr;
    }
    disconnect_all();
}

void VarnoComponent::PauseBeforeTeardown()
{
    // Work that the stack's threads began on the component's behalf ends
    // in this time.
    const uint64_t start = hx::time::time_ms();
    while (hx::time::time_ms() - start < kTeardownPauseMs) {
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
    const auto deadline = std::chrono::steady_clock::now() + kStackCloseWait;
    while (!mStack->IsClosed()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the protocol stack did not report closed within "
                                      << kStackCloseWait.count() << " ms";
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
    }
    return error;
}

void VarnoComponent::UnbindCommandDomain()
{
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

void VarnoComponent::OnEnterSessionAnswer(Handle, hx::ErrorID&) {}

void VarnoComponent::OnSingleHandleEvent(Handle& handle, EventId& event, hx::ErrorID& error)
{
    if (event != kComponentTransferFailed || error == hx::NoError) {
        return;
    }
    hx::threading::BasicLock<> guard(mStateLock);
    ForgetRemoteControlRequest(handle);
    const auto found = mTransfers.find(handle);
    if (found == mTransfers.end()) {
        return;
    }
    const TransferConnectionDescriptor record = found->second;
    mTransfers.erase(found);
    if (record.mProvider) {
        DisconnectServiceProvider(record);
    }
}

void VarnoComponent::OnDoubleHandleEvent(Handle&, Handle& servicePoint, Handle& transfer, EventId& event,
                                         hx::ErrorID&)
{
    if (event != kComponentSendingAnnounced && event != kComponentReceivingAnnounced) {
        return;
    }
    hx::threading::BasicLock<> guard(mStateLock);
    TransferConnectionDescriptor& record = mTransfers[transfer];
    if (record.mProvider) {
        // Replacing it would leave its provider attached with no record.
        hx::FullLog(hx::LogWarning) << HX_LOG_POS << "announcement of the running transfer " << transfer.mWord0
                                    << ":" << transfer.mWord1 << " ignored";
        return;
    }
    record = TransferConnectionDescriptor{nullptr, servicePoint, ServiceTypeOf(servicePoint), transfer,
                                          event == kComponentSendingAnnounced};
}

void VarnoComponent::OnServicePointType(Handle, ServiceTypeId, EventId, hx::ErrorID) {}
void VarnoComponent::OnSessionInformation(SessionInformation&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnRoomInformation(Handle&, RoomInformation&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnServicePointInformation(Handle&, ServicePointInformation&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnBlockInfo(Handle&, BlockInformation&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnAvailableBlocks(Handle&, std::vector<Handle>&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnAllUsers(std::vector<Handle>&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnUserInformation(Handle&, UserInformation&, EventId&, hx::ErrorID&) {}
void VarnoComponent::OnMemoryBlock(Handle&, MemoryBlock&, EventId, hx::ErrorID) {}
void VarnoComponent::OnDoDisconnect(bool) {}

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

#include "ServiceProviderForDesktopTransfer.h"

#include "FullLog.h"
#include "facade/GlobalProperties.h"
#include "providers/PeerConnection.h"
#include "ReaderWriterLockable.h"
#include "applicationsharing/WindowManagerInterface.h"
#include "configuration/PropertyStoreInterface.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "rpc/ObjectRepository.h"
#include "rpc/RPC_Server.h"
#include "stack/ControlConnector.h"
#include "threading/AutoEvent.h"
#include "threading/Wait.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace al {

namespace {

constexpr const char* kViewerModeName = "ViewerMode";
constexpr const char* kCaptionName = "InternalViewerCaption";
constexpr const char* kUrlPushName = "InternalViewerSimpleUrlPush";
constexpr const char* kZoomName = "InternalViewerZoom";
constexpr const char* kShownName = "InternalViewerShown";
constexpr const char* kWidthName = "DesktopWidth";
constexpr const char* kHeightName = "DesktopHeight";
constexpr const char* kInternalViewerText = "InternalViewer";
constexpr const char* kSharedMemoryText = "SharedMemory";
constexpr const char* kUndefinedText = "Undefined";
constexpr const char* kShowRemoteMouseName = "ShowRemoteMouse";

}  // namespace

// The members' constructors are the first construction steps: the view
// model, the shared input-control object, both channels (the window
// manager with them) and the recorder.
ServiceProviderForDesktopTransfer::ServiceProviderForDesktopTransfer(
    sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching, varno::Handle handle,
    hx::configuration::PropertyStoreInterface& store)
    : mViewProperties(kViewWidth, kViewHeight),
      mInputControlServer(service::remote_control::InputControlServer::LocalCreate(switching)),
      mShowOwnMouseProvider(server, mInputControlServer, handle),
      mWindowManagerProvider(server, switching, handle, store),
      mRecorder(std::make_unique<FlashRecorder>(server, store)),
      mDesktopSwitching(switching),
      mStore(store),
      mServer(server)
{
    mOwnHandle = handle;
    LookUpHostObject();

    const hx::smart_ptr::Ptr<hx::threading::ThreadInfo> mainThread =
        hx::MessageLoop::GetDynamicSingletonPtr()->GetThreadInfo();
    mCreateViewSignal.connect(this, &ServiceProviderForDesktopTransfer::CreateInternalDesktopView, mainThread);
    mCloseViewSignal.connect(this, &ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView,
                             mainThread);

    GetPointerPaintEvent().connect(this, &ServiceProviderForDesktopTransfer::PaintPartnerPointer);
    ConnectPainting();
    GetWindowManager().PausePaint(true);
    if (const HostPtr host = GetHostObject()) {
        host->SetWindowManager(mWindowManagerProvider.mWindowManager);
    }
}

ServiceProviderForDesktopTransfer::~ServiceProviderForDesktopTransfer()
{
    CloseViewerOnMainThread();
    WithdrawHostObject(true);
    // Every slot of this provider goes before anything it reaches does.
    disconnect_all();
    service_layer::WindowManagerInterface& manager = GetWindowManager();
    manager.GetReplaceBitmapEvent().disconnect(&mViewProperties);
    manager.GetInvalidRegionEvent().disconnect(&mViewProperties);
    mRecorder.reset();
}

service_layer::WindowManagerInterface& ServiceProviderForDesktopTransfer::GetWindowManager() const
{
    return *mWindowManagerProvider.mWindowManager;
}

service_layer::ShowOwnMouseClient::PointerEvent& ServiceProviderForDesktopTransfer::GetPointerPaintEvent()
{
    return mShowOwnMouseProvider.mChannel.mPartnerPointerEvent;
}

namespace {

// The host object registered on server, or null; under the server's lock,
// so that it cannot leave the server before the caller holds it.
ServiceProviderForDesktopTransfer::HostPtr FindHostObject(sl::RPC_Server& server)
{
    hx::threading::BasicLock<hx::threading::Lockable> guard(server);
    const sl::ObjectRepository* repository = server.GetObjectRepository();
    if (!repository) {
        return nullptr;
    }
    hx::threading::ReaderLock reading(repository);
    const auto found = repository->find(service::applicationsharing::ApplicationSharingHostRMI::mDefaultName);
    if (found == repository->end()) {
        return nullptr;
    }
    return ServiceProviderForDesktopTransfer::HostPtr::IfAlive(
        dynamic_cast<service::applicationsharing::ApplicationSharingHostRMI*>(found->second));
}

}  // namespace

void ServiceProviderForDesktopTransfer::LookUpHostObject()
{
    if (!mServer) {
        return;
    }
    HostPtr host = FindHostObject(*mServer);
    if (!host) {
        hx::FullLog(hx::LogError) << hx::LogPosition{"application/src/ServiceProviderForDesktopTransfer", 101}
                                  << "Cannot connect WindowManager with an URP interface!";
        return;
    }
    hx::threading::BasicLock guard(mHostLock);
    mHostObject = host;
}

ServiceProviderForDesktopTransfer::HostPtr ServiceProviderForDesktopTransfer::GetHostObject() const
{
    hx::threading::BasicLock guard(mHostLock);
    return mHostObject;
}

void ServiceProviderForDesktopTransfer::PublishHostObject()
{
    if (!mServer) {
        return;
    }
    hx::threading::BasicLock guard(mHostLock);
    if (mHostObject) {
        return;
    }
    // One made elsewhere meanwhile is linked, not replaced.
    if (HostPtr found = FindHostObject(*mServer)) {
        found->SetWindowManager(mWindowManagerProvider.mWindowManager);
        mHostObject = found;
        return;
    }
    mHostObject = HostPtr(new service::applicationsharing::ApplicationSharingHostRMI(
        *mServer, nullptr, mWindowManagerProvider.mWindowManager, nullptr, nullptr, mDesktopSwitching));
    mHostMadeHere = true;
}

void ServiceProviderForDesktopTransfer::WithdrawHostObject(bool unlinkFound)
{
    HostPtr host;
    bool madeHere = false;
    {
        hx::threading::BasicLock guard(mHostLock);
        madeHere = mHostMadeHere;
        if (!madeHere && !unlinkFound) {
            return;
        }
        host = mHostObject;
        mHostObject = nullptr;
        mHostMadeHere = false;
    }
    if (!host) {
        return;
    }
    if (madeHere) {
        mServer->RemoveObject(host.get());
    }
    host->SetWindowManager(nullptr);
}

void ServiceProviderForDesktopTransfer::ConnectPainting()
{
    service_layer::WindowManagerInterface& manager = GetWindowManager();
    if (manager.HasPaintingAbilities() != hx::NoError) {
        return;
    }
    hx::threading::BasicLock guard(manager.GetDomainLock());
    mViewProperties.SetBitmap(manager.GetBitmap());
    manager.GetReplaceBitmapEvent().connect(&mViewProperties, &service_layer::BitmapViewProperties::SetBitmap);
    manager.GetInvalidRegionEvent().connect(&mViewProperties,
                                            &service_layer::BitmapViewProperties::InvalidBitmapRegion);
    BitmapReallocSignalHandler(manager.GetBitmap());
    manager.GetReplaceBitmapEvent().connect(this, &ServiceProviderForDesktopTransfer::BitmapReallocSignalHandler);
    manager.GetInvalidRegionEvent().connect(this, &ServiceProviderForDesktopTransfer::BitmapPartChangeSignalHandler);
}

void ServiceProviderForDesktopTransfer::PaintPartnerPointer(varno::Handle partner,
                                                            service_layer::InputEvents::MODIFIERS modifiers,
                                                            hx::Point position, unsigned char shape, bool visible)
{
    mViewProperties.PaintMouse(partner, modifiers, position, shape, visible);
    GetWindowManager().OnPaintMouse(partner, modifiers, position, shape, visible);
}

hx::ErrorID ServiceProviderForDesktopTransfer::AddPeerConnection(PeerConnection& peer, ServiceDirection direction)
{
    hx::ErrorID result = mShowOwnMouseProvider.AddPeerConnection(peer, direction);
    if (result == hx::NoError) {
        result = mWindowManagerProvider.AddPeerConnection(peer, direction);
        if (result != hx::NoError) {
            mShowOwnMouseProvider.RemovePeerConnection(peer, direction);
        }
    }
    if (Receives(direction)) {
        mReceivingPeer = &peer;
    }
    return result;
}

hx::ErrorID ServiceProviderForDesktopTransfer::RemovePeerConnection(PeerConnection& peer, ServiceDirection direction)
{
    mShowOwnMouseProvider.RemovePeerConnection(peer, direction);
    const hx::ErrorID result = mWindowManagerProvider.RemovePeerConnection(peer, direction);
    if (Receives(direction)) {
        mReceivingPeer = nullptr;
    }
    return result;
}

hx::ErrorID ServiceProviderForDesktopTransfer::SetPropertyAsString(const std::string& name, const std::string& value)
{
    if (name == kViewerModeName) {
        int showRemoteMouse = 0;
        if (value == kInternalViewerText) {
            mViewerMode = VIEWER_INTERNAL;
        } else if (value == kSharedMemoryText) {
            mViewerMode = VIEWER_SHARED_MEMORY;
            showRemoteMouse = 1;
        } else {
            return hx::vuror_UnknownProperty;
        }
        mStore.SetPropertyAsInt(kShowRemoteMouseName, showRemoteMouse, true);
        return hx::NoError;
    }
    if (name == kCaptionName) {
        hx::threading::BasicLock guard(mViewerLock);
        mCaption = value;
        if (mInternalViewer) {
            PostViewerTitle(value);
        }
        return hx::NoError;
    }
    if (name == kUrlPushName) {
        hx::threading::BasicLock guard(mViewerLock);
        mSimpleUrlPush = value;
        return hx::NoError;
    }
    return hx::vuror_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::GetPropertyAsString(const std::string& name, std::string& value) const
{
    if (name != kViewerModeName) {
        return hx::vuror_UnknownProperty;
    }
    switch (mViewerMode.load()) {
    case VIEWER_INTERNAL:
        value = kInternalViewerText;
        break;
    case VIEWER_SHARED_MEMORY:
        value = kSharedMemoryText;
        break;
    default:
        value = kUndefinedText;
        break;
    }
    return hx::NoError;
}

hx::ErrorID ServiceProviderForDesktopTransfer::SetPropertyAsInt(const std::string& name, int value)
{
    if (name == GlobalProperties::internal_vuror_settings::InternalViewerOwnerPn) {
        mViewerOwner = value;
        return hx::NoError;
    }
    if (name == kZoomName) {
        hx::threading::BasicLock guard(mViewerLock);
        mZoom = value == 1;
        if (mInternalViewer) {
            ApplyZoom();
        }
        return hx::NoError;
    }
    if (name == kShownName) {
        // while receiving, the window follows at once; otherwise the next
        // receive opens it or not
        const bool shown = value != 0;
        if (mViewerShown.exchange(shown) != shown && mInternalViewerOpen.load()) {
            if (shown) {
                mCreateViewSignal();
            } else {
                mCloseViewSignal();
            }
        }
        return hx::NoError;
    }
    return hx::vuror_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::GetPropertyAsInt(const std::string& name, int& value) const
{
    if (name == kWidthName) {
        value = mDesktopWidth.load();
        return hx::NoError;
    }
    if (name == kHeightName) {
        value = mDesktopHeight.load();
        return hx::NoError;
    }
    return hx::vuror_UnknownProperty;
}

hx::ErrorID ServiceProviderForDesktopTransfer::MapGrabbingResult(hx::ErrorID result)
{
    if (result == hx::NoError) {
        return hx::NoError;
    }
    return result == hx::hx_CouldNotInitializeLib ? hx::vuror_InternalLibInitFailed : hx::vuror_ObsoleteErrorCode;
}

hx::ErrorID ServiceProviderForDesktopTransfer::SwitchGrabbing(bool activate)
{
    if (!mWindowManagerProvider.mDesktopSwitching) {
        mWindowManagerProvider.mDesktopSwitching = mDesktopSwitching;
    }
    return GetWindowManager().ActivateVisualGrabbing(activate, mWindowManagerProvider.mDesktopSwitching);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartSending()
{
    mRecorder->AddSourceConnector(&mShowOwnMouseProvider.mChannel, mRecorder->GetPointerPort());
    const hx::ErrorID grabbing = SwitchGrabbing(true);
    mShowOwnMouseProvider.mChannel.EnableShowOwnMouse();
    PublishHostObject();
    return MapGrabbingResult(grabbing);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StopSending()
{
    mRecorder->RemoveSourceConnector(mRecorder->GetPointerPort());
    mShowOwnMouseProvider.mChannel.DisableShowOwnMouse();
    const hx::ErrorID grabbing = SwitchGrabbing(false);
    WithdrawHostObject(false);
    return MapGrabbingResult(grabbing);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartReceiving()
{
    PeerConnection* peer = mReceivingPeer;
    if (!peer || !peer->mStack) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "desktop receive started without a receiving peer";
        return hx::vuror_ConnectionClosed;
    }
    mRecorder->AddSourceConnector(peer->mStack->GetTopSourceConnector(), mRecorder->GetPointerPort());
    switch (mViewerMode.load()) {
    case VIEWER_INTERNAL:
        mInternalViewerOpen = true;
        if (mViewerShown.load()) {
            mCreateViewSignal();
        }
        GetWindowManager().PausePaint(false);
        return hx::NoError;
    case VIEWER_SHARED_MEMORY:
        mSharedMemoryOpen = true;
        GetWindowManager().PausePaint(false);
        return hx::NoError;
    default:
        GetWindowManager().PausePaint(false);
        return hx::vuror_UninitializedProperty;
    }
}

hx::ErrorID ServiceProviderForDesktopTransfer::StopReceiving()
{
    mRecorder->RemoveSourceConnector(mRecorder->GetPointerPort());
    GetWindowManager().PausePaint(true);
    // the window is there while receiving and shown
    if (mInternalViewerOpen.exchange(false) && mViewerShown.load()) {
        mCloseViewSignal();
    }
    mSharedMemoryOpen = false;
    return hx::NoError;
}

hx::ErrorID ServiceProviderForDesktopTransfer::PauseService(bool pause)
{
    const hx::ErrorID pointer = mShowOwnMouseProvider.PauseService(pause);
    const hx::ErrorID windows = mWindowManagerProvider.PauseService(pause);
    return pointer != hx::NoError ? pointer : windows;
}

void ServiceProviderForDesktopTransfer::Activate()
{
    StreamServiceProviderInterface::Activate();
    mShowOwnMouseProvider.Activate();
    mWindowManagerProvider.Activate();
}

void ServiceProviderForDesktopTransfer::Deactivate()
{
    StreamServiceProviderInterface::Deactivate();
    mShowOwnMouseProvider.Deactivate();
    mWindowManagerProvider.Deactivate();
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartRecording(const hx::io::Path& folder, const std::string& name,
                                                              int frameRate, int keyFrameFactor)
{
    return mRecorder->StartRecording(folder, name, frameRate, keyFrameFactor, GetWindowManager(), kRecordingLevel,
                                     false);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StartRecording(const hx::io::Path& folder, const std::string& name,
                                                              int frameRate, int keyFrameFactor,
                                                              const hx::io::Path& playerFile,
                                                              const hx::io::Path& pageFolder)
{
    return mRecorder->StartRecording(folder, name, frameRate, keyFrameFactor, playerFile, pageFolder,
                                     GetWindowManager(), kRecordingLevel, false);
}

void ServiceProviderForDesktopTransfer::PauseRecording(bool pause)
{
    mRecorder->Pause(pause);
}

hx::ErrorID ServiceProviderForDesktopTransfer::StopRecording()
{
    return mRecorder->StopRecording();
}

}  // namespace al

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "viewer/BitmapViewProperties.h"
#include "Delegate.h"
#include "ErrorID.h"
#include "facade/EventIds.h"
#include "recording/FlashRecorder.h"
#include "Lockable.h"
#include "ServiceProviderForShowOwnMouse.h"
#include "ServiceProviderForWindowManager.h"
#include "ServiceProviderInterface.h"
#include "facade/SessionRecords.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "applicationsharing/ApplicationSharingHostRMI.h"
#include "graphic/Bitmap.h"
#include "graphic/Rect.h"
#include "graphic/Region.h"
#include "io/Path.h"
#include "reflection/Handle.h"
#include "remote_control/InputControlServer.h"

namespace gl {
class SimpleViewer;
}

namespace hx::configuration {
class PropertyStoreInterface;
}

namespace sl {
class RPC_Server;
}

namespace service::applicationsharing {
class IDesktopSwitching;
}

namespace service_layer {
class WindowManagerInterface;
}

namespace al {

class PeerConnection;

// The desktop service of a session: showing this desktop to a partner
// (sending: grabbing and the own pointer) or viewing a partner's (receiving:
// painting, and the internal viewer or a viewer of the application's own
// that reads the picture's pixels through the desktop notifications). It
// owns the pointer and window-manager providers, which carry the channels,
// and the recorder.
// Threads: the engine's operations on its thread (or the session
// component's setters on theirs); the viewer is opened and closed on the
// main thread under mViewerLock, which also guards the two texts; the
// bitmap handlers run on the thread of the window manager's painting
// signals and keep the notification state under mNotificationLock, its
// numbers atomic so that property reads need no lock; mHostLock guards the
// host object's fields. The server outlives the provider.
class ServiceProviderForDesktopTransfer : public StreamServiceProviderInterface,
                                          public hx::delegate::comfort::CallBack {
public:
    // (desktop handle, address of the picture's first pixel, byte size).
    using BitmapReallocatedEvent = hx::delegate::signal3<varno::Handle, void*, int, void, true>;
    // (desktop handle).
    using BitmapResizedEvent = hx::delegate::signal1<varno::Handle, void, true>;
    // (desktop handle, changed rectangle, address of its top-left pixel, the bitmap).
    using BitmapPartChangedEvent =
        hx::delegate::signal4<varno::Handle, hx::Rect, void*, hx::smart_ptr::Ptr<hx::Bitmap>, void, true>;
    // (subject, event, error).
    using SingleHandleEvent = hx::delegate::signal3<varno::Handle, varno::EventId, hx::ErrorID, void, true>;

    using HostPtr = hx::smart_ptr::Ptr<service::applicationsharing::ApplicationSharingHostRMI>;

    enum ViewerMode : int32_t { VIEWER_UNDEFINED = 0, VIEWER_INTERNAL = 1, VIEWER_SHARED_MEMORY = 2 };

    static constexpr int kViewWidth = 800;
    static constexpr int kViewHeight = 600;
    static constexpr const char* kHostObjectName = "DefaultAppCfg";
    static constexpr const char* kViewerCaption = "Viewer";
    // The outer compression level of every recording.
    static constexpr int kRecordingLevel = 4;

    // server may be null; switching is the fallback desktop switching of
    // the grabbing; store holds the window manager's settings.
    ServiceProviderForDesktopTransfer(sl::RPC_Server* server, service::applicationsharing::IDesktopSwitching* switching,
                                      varno::Handle handle, hx::configuration::PropertyStoreInterface& store);
    // Closes a viewer still open (on the main thread) before the view model
    // it shows goes.
    ~ServiceProviderForDesktopTransfer() override;

    hx::ErrorID AddPeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    hx::ErrorID RemovePeerConnection(PeerConnection& peer, ServiceDirection direction) override;
    hx::ErrorID SetPropertyAsString(const std::string& name, const std::string& value) override;
    hx::ErrorID GetPropertyAsString(const std::string& name, std::string& value) const override;
    hx::ErrorID SetPropertyAsInt(const std::string& name, int value) override;
    hx::ErrorID GetPropertyAsInt(const std::string& name, int& value) const override;
    hx::ErrorID StartSending() override;
    hx::ErrorID StopSending() override;
    // vuror_ConnectionClosed, changing nothing, without a receiving peer.
    hx::ErrorID StartReceiving() override;
    hx::ErrorID StopReceiving() override;
    // Both member providers, always; the first refusal is answered. The
    // provider's own state does not change.
    hx::ErrorID PauseService(bool pause) override;
    void Activate() override;
    void Deactivate() override;

    // The recordings, at compression level 4, never started paused.
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                               int keyFrameFactor);
    hx::ErrorID StartRecording(const hx::io::Path& folder, const std::string& name, int frameRate,
                               int keyFrameFactor, const hx::io::Path& playerFile, const hx::io::Path& pageFolder);
    void PauseRecording(bool pause);
    hx::ErrorID StopRecording();

    // The viewer and the notifications.
    void CreateInternalDesktopView();
    void CloseAndDeleteInternalDesktopView();
    void OnInternalViewerReceivedFocus(service_layer::BitmapViewProperties* properties, bool gained);
    void BitmapReallocSignalHandler(hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    void BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region> region);

    // The capturing, painting and recording window manager of the channel.
    service_layer::WindowManagerInterface& GetWindowManager() const;
    // The picture whose pixels the last reallocation announced.
    hx::smart_ptr::Ptr<hx::Bitmap> GetDesktopBitmap() const;
    ServiceProviderForShowOwnMouse& GetShowOwnMouseProvider() { return mShowOwnMouseProvider; }
    ServiceProviderForWindowManager& GetWindowManagerProvider() { return mWindowManagerProvider; }
    FlashRecorder& GetRecorder() { return *mRecorder; }
    service_layer::BitmapViewProperties& GetViewProperties() { return mViewProperties; }
    // The pointer updates that arrive from the partner.
    service_layer::ShowOwnMouseClient::PointerEvent& GetPointerPaintEvent();
    // The host object "DefaultAppCfg" linked with the window manager: the
    // one found at construction, or the one made while showing; null.
    HostPtr GetHostObject() const;
    PeerConnection* GetReceivingPeer() const { return mReceivingPeer; }
    // Main thread, or under the viewer lock.
    gl::SimpleViewer* GetInternalViewer() const { return mInternalViewer; }
    int32_t GetViewerMode() const { return mViewerMode.load(); }
    bool GetZoom() const { return mZoom.load(); }
    std::string GetCaption() const;
    std::string GetSimpleUrlPush() const;
    int32_t GetViewerOwner() const { return mViewerOwner.load(); }

    // Grabbing results as the engine reports them.
    static hx::ErrorID MapGrabbingResult(hx::ErrorID result);

    BitmapReallocatedEvent mBitmapReallocatedEvent;
    BitmapResizedEvent mBitmapResizedEvent;
    BitmapPartChangedEvent mBitmapPartChangedEvent;
    hx::threading::Lockable mViewerLock;
    hx::delegate::signal0<void, true> mCreateViewSignal;
    hx::delegate::signal0<void, true> mCloseViewSignal;
    // Set by the service factory each time it selects the provider.
    std::atomic<varno::Handle> mDesktopHandle{varno::Handle()};
    SingleHandleEvent mSingleHandleEvent;

private:
    // Grabbing on or off with the window-manager provider's desktop
    // switching, completed from mDesktopSwitching first.
    hx::ErrorID SwitchGrabbing(bool activate);
    // The viewer's title changed on the main thread; the caller does not
    // wait. Under mViewerLock, with a viewer.
    void PostViewerTitle(const std::string& caption);
    void ApplyZoom();
    // From the destructor: directly on the main thread, else queued there
    // and waited for; a viewer the main thread no longer serves is closed
    // here.
    void CloseViewerOnMainThread();
    void ConnectPainting();
    void LookUpHostObject();
    // While showing, a server without a host object gets one over the
    // window manager; it goes when showing stops.
    void PublishHostObject();
    // The one made here goes from the server; a found one is unlinked only
    // when asked (the provider's end).
    void WithdrawHostObject(bool unlinkFound);
    // The pointer-paint signal's slot: the view model, then the window manager.
    void PaintPartnerPointer(varno::Handle partner, service_layer::InputEvents::MODIFIERS modifiers,
                             hx::Point position, unsigned char shape, bool visible);

    service_layer::BitmapViewProperties mViewProperties;
    gl::SimpleViewer* mInternalViewer = nullptr;
    // Guards mDesktopBitmap and serialises the two bitmap handlers.
    hx::threading::Lockable mNotificationLock;
    hx::smart_ptr::Ptr<hx::Bitmap> mDesktopBitmap;
    std::atomic<void*> mPixels{nullptr};
    std::atomic<int32_t> mPixelBytes{0};
    std::atomic<int32_t> mDesktopWidth{0};
    std::atomic<int32_t> mDesktopHeight{0};
    hx::smart_ptr::Ptr<service::remote_control::InputControlServer> mInputControlServer;
    ServiceProviderForShowOwnMouse mShowOwnMouseProvider;
    ServiceProviderForWindowManager mWindowManagerProvider;
    std::unique_ptr<FlashRecorder> mRecorder;
    std::atomic<PeerConnection*> mReceivingPeer{nullptr};
    service::applicationsharing::IDesktopSwitching* mDesktopSwitching;
    // The window manager's settings.
    hx::configuration::PropertyStoreInterface& mStore;
    sl::RPC_Server* mServer;
    // Guards the two host fields.
    mutable hx::threading::Lockable mHostLock;
    HostPtr mHostObject;
    bool mHostMadeHere = false;
    std::atomic<bool> mInternalViewerOpen{false};
    std::atomic<bool> mSharedMemoryOpen{false};
    std::atomic<int32_t> mViewerMode{VIEWER_UNDEFINED};
    std::atomic<bool> mZoom{true};
    // Whether the internal viewer's window is on screen while receiving:
    // the control layer shows it only while a partner shows his screen.
    std::atomic<bool> mViewerShown{true};
    std::atomic<int32_t> mViewerOwner{0};
    // Guarded by mViewerLock.
    std::string mCaption;
    std::string mSimpleUrlPush;
    // Set once the focus signal is connected: one connection per provider.
    bool mFocusConnected = false;
};

}  // namespace al

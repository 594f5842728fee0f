// The viewing side of the desktop provider: the internal viewer window and
// the notifications that tell the engine where the picture is and what of
// it changed.
#include <algorithm>

#include "ServiceProviderForDesktopTransfer.h"
#include "FullLog.h"
#include "graphic/Rectlist.h"
#include "viewer/mac_osx/SimpleViewer.h"
#include "threading/AutoEvent.h"
#include "threading/Wait.h"
#include "threading/mac_osx/MessageLoop_macosx.h"

namespace al {

namespace {

constexpr uint32_t kWaitForever = 0xFFFFFFFF;

// The rectangle within a picture of width x height: every side moved onto
// it, so one wholly outside becomes empty at the nearest edge.
hx::Rect ClampToPicture(const hx::Rect& r, int32_t width, int32_t height)
{
    const int32_t left = std::clamp(r.left, 0, width);
    const int32_t top = std::clamp(r.top, 0, height);
    const int32_t right = std::clamp(r.right, left, width);
    const int32_t bottom = std::clamp(r.bottom, top, height);
    return hx::Rect(left, top, right, bottom);
}

// The address of the picture's pixel nearest to (x, y); null without a
// picture. The top-left pixel of a rectangle that is not empty.
void* PixelAddress(void* pixels, int32_t width, int32_t height, int32_t x, int32_t y)
{
    if (!pixels || width <= 0 || height <= 0) {
        return nullptr;
    }
    const int64_t column = std::min(x, width - 1);
    const int64_t row = std::min(y, height - 1);
    return static_cast<uint8_t*>(pixels) + (row * width + column) * 4;
}

}  // namespace

void ServiceProviderForDesktopTransfer::CreateInternalDesktopView()
{
    hx::threading::BasicLock guard(mViewerLock);
    if (!mInternalViewer) {
        mInternalViewer = new gl::SimpleViewer(&mViewProperties);
        const hx::ErrorID created = mInternalViewer->Create(kViewerCaption, 10000, 0, 0, true, mViewerOwner.load(),
                                                            false, hx::Rect(0, 0, 0, 0));
        if (created != hx::NoError) {
            // The viewer stays, without a window, until the close request.
            hx::FullLog(hx::LogError) << HX_LOG_POS << "the internal viewer's window could not be created: "
                                      << created;
        }
        // The focus signal is shared by every viewer of the process: one
        // connection, so that each change is reported once.
        if (!mFocusConnected) {
            service_layer::BitmapViewProperties::GetFocusEvent().connect(
                this, &ServiceProviderForDesktopTransfer::OnInternalViewerReceivedFocus);
            mFocusConnected = true;
        }
    }
    ApplyZoom();
    mInternalViewer->SetWindowText(std::string(mCaption));
}

void ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView()
{
    hx::threading::BasicLock guard(mViewerLock);
    if (!mInternalViewer) {
        return;
    }
    mInternalViewer->CloseAndDelete();
    delete mInternalViewer;
    mInternalViewer = nullptr;
}

void ServiceProviderForDesktopTransfer::CloseViewerOnMainThread()
{
    {
        hx::threading::BasicLock guard(mViewerLock);
        if (!mInternalViewer) {
            return;
        }
    }
    hx::MessageLoop* loop = hx::MessageLoop::GetSingletonPtr();
    if (loop) {
        const hx::smart_ptr::Ptr<hx::threading::CountableEvent> done(new hx::threading::CountableEvent);
        loop->Execute(this, &ServiceProviderForDesktopTransfer::CloseAndDeleteInternalDesktopView, done);
        while (done->GetRemainingTicks() != 0) {
            hx::threading::WaitForObject(done, kWaitForever);
        }
    }
    CloseAndDeleteInternalDesktopView();
}

void ServiceProviderForDesktopTransfer::ApplyZoom()
{
    if (mZoom.load()) {
        mInternalViewer->ActivateZoom(false);
    } else {
        mInternalViewer->DisableZoom();
    }
}

void ServiceProviderForDesktopTransfer::PostViewerTitle(const std::string& caption)
{
    // Queued to the main thread, bound to the viewer: the caller does not
    // wait, a viewer deleted before the call runs is not called, and the
    // call never runs while the viewer closes. (On a pool thread it could:
    // the viewer's end would wait for the call, the call for the main
    // thread that ends the viewer.)
    hx::MessageLoop::GetDynamicSingletonPtr()->Execute(mInternalViewer, &gl::SimpleViewer::SetWindowText, caption);
}

std::string ServiceProviderForDesktopTransfer::GetCaption() const
{
    hx::threading::BasicLock guard(mViewerLock);
    return mCaption;
}

std::string ServiceProviderForDesktopTransfer::GetSimpleUrlPush() const
{
    hx::threading::BasicLock guard(mViewerLock);
    return mSimpleUrlPush;
}

void ServiceProviderForDesktopTransfer::OnInternalViewerReceivedFocus(service_layer::BitmapViewProperties* properties,
                                                                      bool gained)
{
    if (properties != &mViewProperties) {
        return;
    }
    mSingleHandleEvent(varno::Handle(), gained ? varno::events::kViewerFocusGained : varno::events::kViewerFocusLost,
                       hx::NoError);
}

hx::smart_ptr::Ptr<hx::Bitmap> ServiceProviderForDesktopTransfer::GetDesktopBitmap() const
{
    hx::threading::BasicLock guard(mNotificationLock);
    return mDesktopBitmap;
}

void ServiceProviderForDesktopTransfer::BitmapReallocSignalHandler(hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
{
    const varno::Handle handle = mDesktopHandle.load();
    void* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    if (bitmap && bitmap->Width() > 0 && bitmap->Height() > 0) {
        width = bitmap->Width();
        height = bitmap->Height();
        const hx::Point origin = bitmap->GetOrigin();
        pixels = reinterpret_cast<uint8_t*>(bitmap->Pixels()) + (int64_t{origin.y} * width + origin.x) * 4;
    }
    const int32_t bytes = static_cast<int32_t>(int64_t{width} * height * 4);
    bool moved = false;
    bool resized = false;
    {
        hx::threading::BasicLock guard(mNotificationLock);
        if (pixels != mPixels.load() || bytes != mPixelBytes.load()) {
            mPixels = pixels;
            mPixelBytes = bytes;
            moved = true;
        }
        if (width != mDesktopWidth.load() || height != mDesktopHeight.load()) {
            mDesktopWidth = width;
            mDesktopHeight = height;
            resized = true;
        }
        mDesktopBitmap = bitmap;
    }
    if (moved) {
        mBitmapReallocatedEvent(handle, pixels, bytes);
    }
    if (resized) {
        mBitmapResizedEvent(handle);
    }
}

void ServiceProviderForDesktopTransfer::BitmapPartChangeSignalHandler(hx::smart_ptr::Ptr<hx::Region> region)
{
    const varno::Handle handle = mDesktopHandle.load();
    if (!region) {
        return;
    }
    hx::Rectlist list;
    region->MinimizeRectCosts(1, 100, list);
    if (list.empty()) {
        return;
    }
    void* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap;
    {
        hx::threading::BasicLock guard(mNotificationLock);
        pixels = mPixels.load();
        width = mDesktopWidth.load();
        height = mDesktopHeight.load();
        bitmap = mDesktopBitmap;
    }
    for (const hx::Rect& changed : list) {
        const hx::Rect clamped = ClampToPicture(changed, width, height);
        mBitmapPartChangedEvent(handle, clamped, PixelAddress(pixels, width, height, clamped.left, clamped.top),
                                bitmap);
    }
}

}  // namespace al

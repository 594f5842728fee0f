#include "BitmapViewProperties.h"

#include <mutex>

#include "FullLog.h"
#include "Singleton.h"
#include "viewer/mac_osx/WindowContext_macosx.h"

namespace service_layer {

namespace {

hx::Rect Dimensions(const hx::Bitmap& bitmap)
{
    // Every rectangle without area is the same size: none.
    if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
        return hx::Rect();
    }
    return hx::Rect(0, 0, bitmap.Width(), bitmap.Height());
}

}  // namespace

BitmapViewProperties::BitmapViewProperties(int width, int height)
{
    hx::smart_ptr::Ptr<hx::Bitmap> bitmap(new hx::Bitmap(width, height, false));
    MakeContext(bitmap);
}

BitmapViewProperties::BitmapViewProperties(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap) { MakeContext(bitmap); }

void BitmapViewProperties::MakeContext(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap)
{
    auto* context = new WindowContext_macosx(bitmap, this);
    SigDimensionChanged.connect(context, &WindowContext_macosx::OnChangedBitmapDimension);
    mWindowContext = context;
}

BitmapViewProperties::~BitmapViewProperties()
{
    disconnect_all();
    delete mWindowContext;
}

void BitmapViewProperties::SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap)
{
    if (!bitmap) {
        hx::FullLog(hx::LogError) << "BitmapViewProperties::SetBitmap () without a bitmap";
        return;
    }
    hx::threading::BasicLock guard(*this);
    hx::smart_ptr::Ptr<hx::Bitmap> old = mWindowContext->mBitmap;
    bool changed = true;
    if (!old) {
        mWindowContext->SetBitmap(bitmap);
    } else {
        // The new bitmap's lock only for its size: the context's repaint
        // takes the GL context's lock and then the bitmap's, as a frame does.
        {
            hx::threading::BasicLock bitmapGuard(*bitmap);
            changed = Dimensions(*old) != Dimensions(*bitmap);
        }
        mWindowContext->SetBitmap(bitmap);
    }
    if (changed) {
        SigBitmapChanged(bitmap);
        SigDimensionChanged();
    }
}

void BitmapViewProperties::InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region> region)
{
    hx::threading::BasicLock guard(*this);
    mWindowContext->Repaint(region);
    SigInvalidRegion(region);
}

void BitmapViewProperties::InvalidBitmap()
{
    hx::threading::BasicLock guard(*this);
    hx::smart_ptr::Ptr<hx::Region> whole(new hx::Region());
    if (mWindowContext->mBitmap) {
        whole->Reset(hx::Rect(0, 0, mWindowContext->mBitmap->Width(), mWindowContext->mBitmap->Height()));
    }
    InvalidBitmapRegion(whole);
}

bool BitmapViewProperties::PaintMouse(varno::Handle user, InputEvents::MODIFIERS modifiers, hx::Point position,
                                      unsigned char shape, bool flag)
{
    hx::threading::BasicLock guard(*this);
    const bool painted = mWindowContext->PaintMouse(user, modifiers, position, shape, flag);
    if (painted) {
        SigMouseShape(static_cast<InputEvents::MOUSE_SHAPE_NAME>(shape));
    }
    return painted;
}

BitmapViewProperties::FocusEvent& BitmapViewProperties::GetFocusEvent()
{
    // Made once, never destroyed: viewers may report from any thread while
    // the process ends.
    static FocusEvent* event = [] {
        std::lock_guard<std::recursive_mutex> guard(hx::StaticObjectLock());
        return new FocusEvent;
    }();
    return *event;
}

}  // namespace service_layer

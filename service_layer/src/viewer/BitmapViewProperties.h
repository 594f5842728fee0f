#pragma once

#include "Delegate.h"
#include "Lockable.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "graphic/Bitmap.h"
#include "graphic/Region.h"
#include "reflection/Handle.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

class WindowContext;

// The view model of a shown remote screen: the view context that draws one
// shared bitmap, and four signals that tell the viewers when part of the
// bitmap changed, when it was replaced by one of other dimensions, and which
// pointer shape the context painted. Producers connect their updates to
// SetBitmap, InvalidBitmapRegion and PaintMouse; viewers connect to the
// signals and take mWindowContext to show it in their window.
// Threads: any thread; each operation holds the model lock (this object's
// Lockable, also the lock of the context's bitmap) for its whole length,
// its calls into the context and its emissions included, and takes a new
// bitmap's own lock inside it.
class BitmapViewProperties : public hx::smart_ptr::Obj,
                             public hx::threading::Lockable,
                             public hx::delegate::comfort::CallBack {
public:
    using FocusEvent = hx::delegate::signal2<BitmapViewProperties*, bool, void, true>;

    // Over a new bitmap of that size without alpha channel.
    BitmapViewProperties(int width, int height);
    // Over the given bitmap, shared (it may be null).
    explicit BitmapViewProperties(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap);
    ~BitmapViewProperties() override;
    BitmapViewProperties(const BitmapViewProperties&) = delete;
    BitmapViewProperties& operator=(const BitmapViewProperties&) = delete;

    // Shows bitmap from now on; the two dimension signals only when its size
    // differs from the old one's or there was none. A null bitmap is refused.
    void SetBitmap(hx::smart_ptr::Ptr<hx::Bitmap> bitmap);
    void InvalidBitmapRegion(hx::smart_ptr::Ptr<hx::Region> region);
    void InvalidBitmap();
    // True when the context painted the pointer; then SigMouseShape.
    bool PaintMouse(varno::Handle user, InputEvents::MODIFIERS modifiers, hx::Point position, unsigned char shape,
                    bool flag);

    // The process-wide signal by which a viewer reports that its view model
    // got or lost the input focus; made on first use.
    static FocusEvent& GetFocusEvent();

    hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Region>, void, true> SigInvalidRegion;
    hx::delegate::signal1<hx::smart_ptr::Ptr<hx::Bitmap>, void, true> SigBitmapChanged;
    hx::delegate::signal0<void, true> SigDimensionChanged;
    hx::delegate::signal1<InputEvents::MOUSE_SHAPE_NAME, void, true> SigMouseShape;
    // Owned; on this platform a WindowContext_macosx.
    WindowContext* mWindowContext = nullptr;

private:
    void MakeContext(hx::smart_ptr::Ptr<hx::Bitmap>& bitmap);
};

}  // namespace service_layer

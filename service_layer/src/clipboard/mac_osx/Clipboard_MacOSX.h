#pragma once

#include <ostream>

#include "clipboard/ClipboardClient.h"
#include "clipboard/ClipboardControl.h"
#include "clipboard/ClipboardRMI.h"
#include "Lockable.h"
#include "appkit/Pasteboard.h"
#include "runloop/RunLoopTimer.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"

namespace service_layer::mac_osx {

// The Mac clipboard (the general pasteboard) as clipboard sharing sees it:
// UTF-8 text (format 1), rich text (15, "Rich Text Format") and BMP bitmaps
// (8), passed through unchanged; everything else is left out when reading
// and skipped, with its bytes, when writing. A run-loop timer tests every
// 0.25 s whether another program changed the clipboard.
// The control's lock guards the pasteboard reference and the timer; it is
// held around every pasteboard call and never while the change event fires,
// so that a slot may take the client's domain lock.
class Clipboard_MacOSX : public service::clipboard::ClipboardControl, public hx::threading::Lockable {
public:
    static constexpr int32_t kTextFormat = 1;
    static constexpr int32_t kRichTextFormat = 15;
    static constexpr int32_t kBitmapFormat = 8;
    static constexpr const char* kRichTextName = "Rich Text Format";
    static constexpr double kWatchPeriod = 0.25;

    explicit Clipboard_MacOSX(ClipboardClient& client);
    // Waits for a running change test before it lets the pasteboard go.
    ~Clipboard_MacOSX() override;

    // Items in order, each item's known flavours in the item's order. A
    // change by another program fires the change event before this returns.
    hx::smart_ptr::Ptr<ClipboardRMI::ClipboardFormatList> GetCurrentClipboard(
        hx::mem::MemoryAtomList& content) override;
    // Clears the clipboard, then puts each known format on item 1.
    void InsertClipboard(const hx::smart_ptr::Ptr<ClipboardRMI::ClipboardFormatList>& formats,
                         hx::mem::MemoryAtomList& content) override;
    hx::delegate::signal0<void, false>& GetClipboardChangeEvent() override { return m_clipboardChangeEvent; }

    void SetChangeWatch(bool on);
    // One change test; fires the change event when it finds a change.
    void CheckChange();

    ClipboardClient& m_client;
    PasteboardRef m_pasteboard = nullptr;
    CFRunLoopTimerRef m_changeTimer = nullptr;
    hx::delegate::signal0<void, false> m_clipboardChangeEvent;

private:
    // Whether another program changed the clipboard since the last test;
    // with the lock held.
    bool Synchronize();
};

// The change watch's callout; info is the control.
void ChangeWatchTimerCallBack(__CFRunLoopTimer* timer, void* info);

// The string for logs, as ASCII of at most 127 characters; nothing when it
// cannot be converted.
std::ostream& operator<<(std::ostream& os, const __CFString* string);

}  // namespace service_layer::mac_osx

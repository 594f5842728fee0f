#pragma once

#include "ClipboardRMI.h"
#include "Signal.h"
#include "SmartPtr.h"
#include "mem/MemoryAtomList.h"

namespace service_layer {
class ClipboardClient;
}

namespace service::clipboard {

// The local clipboard as clipboard sharing sees it. A content is the data
// of its formats back to back in the order of its format list, with no
// header or separator.
class ClipboardControl : public hx::smart_ptr::Obj {
public:
    ~ClipboardControl() override = default;

    // Appends the clipboard's content to content and returns a new record in
    // the client's domain with one format per appended piece, handles unset
    // and nothing compressed.
    virtual hx::smart_ptr::Ptr<service_layer::ClipboardRMI::ClipboardFormatList> GetCurrentClipboard(
        hx::mem::MemoryAtomList& content) = 0;
    // Replaces the clipboard by content, cut by the record's format list;
    // consumes content.
    virtual void InsertClipboard(const hx::smart_ptr::Ptr<service_layer::ClipboardRMI::ClipboardFormatList>& formats,
                                 hx::mem::MemoryAtomList& content) = 0;
    // Fires when someone other than this control changed the clipboard.
    virtual hx::delegate::signal0<void, false>& GetClipboardChangeEvent() = 0;
};

}  // namespace service::clipboard

namespace service_layer {

// The platform's control for a client; the caller owns it.
service::clipboard::ClipboardControl* CreatePlfmClipboardControl(ClipboardClient& client);

}  // namespace service_layer

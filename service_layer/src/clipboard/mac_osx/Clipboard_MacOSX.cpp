#include "Clipboard_MacOSX.h"

#include <sys/uio.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "FullLog.h"
#include "coregraphics/WindowServer.h"
#include "log/LogManipulators.h"

namespace service_layer {

service::clipboard::ClipboardControl* CreatePlfmClipboardControl(ClipboardClient& client)
{
    return new mac_osx::Clipboard_MacOSX(client);
}

namespace mac_osx {

namespace {

using Record = ClipboardRMI::ClipboardFormatList;

// A peer's format name in a log line.
constexpr size_t kLoggedNameLength = 64;

struct KnownFormat {
    int32_t id;
    const char* name;
    const CFStringRef* flavor;
};

// In the order a flavour is compared with them.
const KnownFormat kKnownFormats[] = {
    {Clipboard_MacOSX::kTextFormat, "", &kUTTypeUTF8PlainText},
    {Clipboard_MacOSX::kRichTextFormat, Clipboard_MacOSX::kRichTextName, &kUTTypeRTF},
    {Clipboard_MacOSX::kBitmapFormat, "", &kUTTypeBMP},
};

const KnownFormat* FormatOfFlavor(CFStringRef flavor)
{
    for (const KnownFormat& format : kKnownFormats) {
        if (CFStringCompare(flavor, *format.flavor, 0) == kCFCompareEqualTo) {
            return &format;
        }
    }
    return nullptr;
}

// Ids 1 and 8 by number; 15 only with its name.
CFStringRef FlavorOfFormat(const ClipboardRMI::ClipboardContent& format)
{
    switch (format.id) {
    case Clipboard_MacOSX::kTextFormat:
        return kUTTypeUTF8PlainText;
    case Clipboard_MacOSX::kBitmapFormat:
        return kUTTypeBMP;
    case Clipboard_MacOSX::kRichTextFormat:
        return format.name == Clipboard_MacOSX::kRichTextName ? kUTTypeRTF : nullptr;
    default:
        return nullptr;
    }
}

// The bytes as one data record: straight from the buffer when they lie in
// one piece.
CFDataRef DataOf(const hx::mem::MemoryAtomList& bytes)
{
    std::vector<iovec> windows;
    bytes.get_data_segments(windows, -1);
    if (windows.size() <= 1) {
        const auto* first = windows.empty() ? nullptr : static_cast<const uint8_t*>(windows[0].iov_base);
        return CFDataCreate(kCFAllocatorDefault, first ? first : reinterpret_cast<const uint8_t*>(""),
                            static_cast<CFIndex>(bytes.size()));
    }
    std::vector<uint8_t> joined(bytes.size());
    bytes.copy_front(joined.data(), bytes.size());
    return CFDataCreate(kCFAllocatorDefault, joined.data(), static_cast<CFIndex>(joined.size()));
}

// Appends the item's known flavours to the record and their bytes to content.
void ReadItem(PasteboardRef pasteboard, PasteboardItemID item, Record& record, hx::mem::MemoryAtomList& content)
{
    CFArrayRef flavors = nullptr;
    if (PasteboardCopyItemFlavors(pasteboard, item, &flavors) != platform::noErr || !flavors) {
        return;
    }
    for (CFIndex i = 0; i < CFArrayGetCount(flavors); ++i) {
        const auto flavor = static_cast<CFStringRef>(CFArrayGetValueAtIndex(flavors, i));
        PasteboardFlavorFlags flags = 0;
        PasteboardGetItemFlavorFlags(pasteboard, item, flavor, &flags);
        const KnownFormat* format = FormatOfFlavor(flavor);
        CFDataRef data = nullptr;
        if (!format || PasteboardCopyItemFlavorData(pasteboard, item, flavor, &data) != platform::noErr || !data) {
            continue;
        }
        const CFIndex length = CFDataGetLength(data);
        if (length >= 0 && length <= INT32_MAX) {
            record.m_formats.push_back({format->id, format->name, static_cast<int32_t>(length)});
            content.push_back(CFDataGetBytePtr(data), static_cast<uint32_t>(length));
        }
        CFRelease(data);
    }
    CFRelease(flavors);
}

}  // namespace

Clipboard_MacOSX::Clipboard_MacOSX(ClipboardClient& client) : m_client(client)
{
    PasteboardCreate(kPasteboardClipboard, &m_pasteboard);
    SetChangeWatch(true);
}

Clipboard_MacOSX::~Clipboard_MacOSX()
{
    SetChangeWatch(false);
    m_clipboardChangeEvent.observer().disconnect_all();
    CFRelease(m_pasteboard);
}

bool Clipboard_MacOSX::Synchronize()
{
    return (PasteboardSynchronize(m_pasteboard) & kPasteboardModified) != 0;
}

void Clipboard_MacOSX::CheckChange()
{
    bool changed = false;
    {
        hx::threading::BasicLock guard(*this);
        changed = Synchronize();
    }
    if (changed) {
        m_clipboardChangeEvent();
    }
}

hx::smart_ptr::Ptr<ClipboardRMI::ClipboardFormatList> Clipboard_MacOSX::GetCurrentClipboard(
    hx::mem::MemoryAtomList& content)
{
    // Made before the lock: a record joins its domain under the domain lock.
    hx::smart_ptr::Ptr<Record> record(new Record(&m_client));
    bool changed = false;
    {
        hx::threading::BasicLock guard(*this);
        changed = Synchronize();
        ItemCount count = 0;
        PasteboardGetItemCount(m_pasteboard, &count);
        for (ItemCount index = 1; index <= count; ++index) {
            PasteboardItemID item = nullptr;
            if (PasteboardGetItemIdentifier(m_pasteboard, static_cast<CFIndex>(index), &item) == platform::noErr) {
                ReadItem(m_pasteboard, item, *record, content);
            }
        }
    }
    if (changed) {
        m_clipboardChangeEvent();
    }
    return record;
}

void Clipboard_MacOSX::InsertClipboard(const hx::smart_ptr::Ptr<ClipboardRMI::ClipboardFormatList>& formats,
                                       hx::mem::MemoryAtomList& content)
{
    hx::threading::BasicLock guard(*this);
    PasteboardClear(m_pasteboard);
    if (!formats) {
        return;
    }
    for (const ClipboardRMI::ClipboardContent& format : formats->m_formats) {
        const auto take = std::min(static_cast<uint32_t>(std::max(format.size, 0)), content.size());
        const CFStringRef flavor = FlavorOfFormat(format);
        if (!flavor) {
            hx::FullLog(hx::LogError) << "Clipboard_MacOSX::InsertClipboart () Do not understand format " << format.id
                                      << "/" << hx::EscapeLogText(format.name, kLoggedNameLength);
            content.pop_front(take);
            continue;
        }
        hx::mem::MemoryAtomList bytes;
        content.pop_front(bytes, take);
        CFDataRef data = DataOf(bytes);
        const platform::OSStatus status =
            PasteboardPutItemFlavor(m_pasteboard, reinterpret_cast<PasteboardItemID>(1), flavor, data, 0);
        CFRelease(data);
        if (status != platform::noErr) {
            hx::FullLog(hx::LogError)
                << "Clipboard_MacOSX::InsertClipboard error on inserting data into clipboard, error code " << status;
        }
    }
}

void Clipboard_MacOSX::SetChangeWatch(bool on)
{
    CFRunLoopTimerRef stopped = nullptr;
    {
        hx::threading::BasicLock guard(*this);
        if (on && !m_changeTimer) {
            CFRunLoopTimerContext context{0, this, nullptr, nullptr, nullptr};
            m_changeTimer = CFRunLoopTimerCreate(kCFAllocatorDefault, 0.0, kWatchPeriod, 0, 0,
                                                 &ChangeWatchTimerCallBack, &context);
            CFRunLoopAddTimer(CFRunLoopGetMain(), m_changeTimer, kCFRunLoopCommonModes);
        } else if (!on) {
            stopped = m_changeTimer;
            m_changeTimer = nullptr;
        }
    }
    // Outside the lock: invalidating waits for a running callout, which
    // takes it.
    if (stopped) {
        CFRunLoopTimerInvalidate(stopped);
        CFRelease(stopped);
    }
}

void ChangeWatchTimerCallBack(__CFRunLoopTimer*, void* info)
{
    static_cast<Clipboard_MacOSX*>(info)->CheckChange();
}

std::ostream& operator<<(std::ostream& os, const __CFString* string)
{
    char buffer[128];
    if (platform::CFStringGetCString(string, buffer, sizeof(buffer), platform::kCFStringEncodingASCII)) {
        os << buffer;
    }
    return os;
}

}  // namespace mac_osx

}  // namespace service_layer

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coregraphics/CoreGraphics.h"
#include "system/MacTypes.h"

// The general pasteboard of the Pasteboard Manager and the Core Foundation
// calls that go with it: named pasteboards of items, each with typed
// flavours of bytes, in the order they were put. A reference sees the
// changes of other writers once it synchronises; its own clear and puts
// count as seen. The flavour types are uniform type names.
// A pasteboard may have a backing (a shared X display's CLIPBOARD): what
// other programs put on it reaches the pasteboard as another writer's change
// once the backing has read it, the items known last staying until then, so
// a reader never waits for the backing; a clear makes this process the
// backing's owner, answering for the items put since.
// Any thread: one lock guards every pasteboard and reference; the backing
// is called without it.

struct OpaquePasteboardRef;
using PasteboardRef = OpaquePasteboardRef*;
using PasteboardItemID = void*;
using PasteboardSyncFlags = uint32_t;
using PasteboardFlavorFlags = uint32_t;
using ItemCount = unsigned long;
struct __CFArray;
using CFArrayRef = const __CFArray*;
using CFStringCompareFlags = uint32_t;
enum CFComparisonResult : CFIndex { kCFCompareLessThan = -1, kCFCompareEqualTo = 0, kCFCompareGreaterThan = 1 };

// PasteboardSynchronize: another client changed the pasteboard since this
// reference last looked; this reference is the pasteboard's owner.
constexpr PasteboardSyncFlags kPasteboardModified = 1;
constexpr PasteboardSyncFlags kPasteboardClientIsOwner = 2;
constexpr PasteboardFlavorFlags kPasteboardFlavorNoFlags = 0;

constexpr platform::OSStatus badPasteboardIndexErr = -25131;
constexpr platform::OSStatus badPasteboardItemErr = -25132;
constexpr platform::OSStatus badPasteboardFlavorErr = -25133;
constexpr platform::OSStatus duplicatePasteboardFlavorErr = -25134;
constexpr platform::OSStatus notPasteboardOwnerErr = -25135;

// "com.apple.pasteboard.clipboard"
extern const CFStringRef kPasteboardClipboard;
// "public.utf8-plain-text", "public.rtf", "com.microsoft.bmp"
extern const CFStringRef kUTTypeUTF8PlainText;
extern const CFStringRef kUTTypeRTF;
extern const CFStringRef kUTTypeBMP;

// A new reference to the named pasteboard, released with CFRelease; it has
// seen the pasteboard as it is now.
platform::OSStatus PasteboardCreate(CFStringRef name, PasteboardRef* outPasteboard);
// Brings the reference up to date; kPasteboardModified when another writer
// changed the pasteboard since.
PasteboardSyncFlags PasteboardSynchronize(PasteboardRef pasteboard);
platform::OSStatus PasteboardGetItemCount(PasteboardRef pasteboard, ItemCount* outCount);
// Items counted from 1.
platform::OSStatus PasteboardGetItemIdentifier(PasteboardRef pasteboard, CFIndex index, PasteboardItemID* outItem);
// A new array of the item's flavour types, in the order they were put.
platform::OSStatus PasteboardCopyItemFlavors(PasteboardRef pasteboard, PasteboardItemID item,
                                             CFArrayRef* outFlavorTypes);
platform::OSStatus PasteboardGetItemFlavorFlags(PasteboardRef pasteboard, PasteboardItemID item,
                                                CFStringRef flavorType, PasteboardFlavorFlags* outFlags);
// A new data record with a copy of the flavour's bytes.
platform::OSStatus PasteboardCopyItemFlavorData(PasteboardRef pasteboard, PasteboardItemID item,
                                                CFStringRef flavorType, CFDataRef* outData);
// Empties the pasteboard; the reference becomes its owner.
platform::OSStatus PasteboardClear(PasteboardRef pasteboard);
// Only the owner puts; a flavour goes on an item once.
platform::OSStatus PasteboardPutItemFlavor(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                           CFDataRef data, PasteboardFlavorFlags flags);

CFIndex CFArrayGetCount(CFArrayRef array);
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index);
// By the strings' texts, byte by byte.
CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags options);

namespace platform {

// Defined with its values in WindowServer.h.
enum CFStringEncoding : uint32_t;
// Copies the text with a terminating NUL; false when it does not fit into
// size bytes or has a byte that the encoding cannot express.
bool CFStringGetCString(::CFStringRef string, char* buffer, size_t size, CFStringEncoding encoding);

}  // namespace platform

namespace platform::pasteboard {

// Test hooks.
struct Flavor {
    std::string type;
    std::vector<uint8_t> data;
    bool operator==(const Flavor&) const = default;
};
using Item = std::vector<Flavor>;

// The named pasteboard's content as another program leaves it: cleared,
// then these items.
void WriteAsOtherProgram(const std::string& name, const std::vector<Item>& items);
// What the named pasteboard holds now.
std::vector<Item> Contents(const std::string& name);
// The next count puts fail with error, changing nothing.
void FailNextPuts(int count, OSStatus error);
// The puts made and refused since the last Reset.
int PutCount();
// Every pasteboard empty, no failure pending, counts 0. References stay.
void Reset();
// The constant string of a text, made once per text.
::CFStringRef StringFor(const std::string& text);

// What stands behind a named pasteboard besides its items in memory.
class Backing {
public:
    virtual ~Backing() = default;
    // This process owns the backing from now on and answers from Contents.
    virtual void Own() = 0;
};
// From now on the named pasteboard's backing (null: none; the items in
// memory stay). The backing outlives every call made to it.
void SetBacking(const std::string& name, Backing* backing);
// Another program changed the backing, and these are the items the backing
// read of it (none when they could not be had): the named pasteboard holds
// them from now on, a change to every reference, as WriteAsOtherProgram.
void BackingChanged(const std::string& name, std::vector<Item> items);

}  // namespace platform::pasteboard

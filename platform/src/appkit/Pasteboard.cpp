#include "Pasteboard.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "corefoundation/CFRecord.h"
#include "coregraphics/WindowServer.h"

namespace {

using platform::OSStatus;
using platform::pasteboard::Flavor;
using platform::pasteboard::Item;

struct Board {
    // Items with the ids their writers gave them, in order.
    std::vector<std::pair<uintptr_t, Item>> items;
    // Grows with every clear.
    uint64_t changeCount = 1;
    const OpaquePasteboardRef* owner = nullptr;
    platform::pasteboard::Backing* backing = nullptr;
};

struct State {
    std::mutex lock;
    std::map<std::string, Board> boards;
    std::set<std::string> texts;
    std::map<std::string, std::unique_ptr<__CFString>> strings;
    int failingPuts = 0;
    OSStatus failure = 0;
    int puts = 0;
};

State& Shared()
{
    static State* const state = new State();
    return *state;
}

CFStringRef Intern(State& state, const std::string& text)
{
    auto& slot = state.strings[text];
    if (!slot) {
        slot.reset(new __CFString{state.texts.insert(text).first->c_str()});
    }
    return slot.get();
}

// Another program cleared the pasteboard and put the items.
void ChangeByOtherProgram(Board& board, std::vector<Item> items)
{
    board.items.clear();
    ++board.changeCount;
    board.owner = nullptr;
    uintptr_t id = 1;
    for (Item& item : items) {
        board.items.emplace_back(id++, std::move(item));
    }
}

}  // namespace

struct OpaquePasteboardRef : CFRecord {
    explicit OpaquePasteboardRef(std::string n, uint64_t seen) : CFRecord(Pasteboard), name(std::move(n)), seenCount(seen) {}
    std::string name;
    uint64_t seenCount;
};

struct __CFArray : CFRecord {
    explicit __CFArray(std::vector<const void*> v) : CFRecord(Array), values(std::move(v)) {}
    std::vector<const void*> values;
};

namespace {

// The item of a reference's pasteboard; null for an unknown id.
Item* FindItem(Board& board, PasteboardItemID id)
{
    const auto key = reinterpret_cast<uintptr_t>(id);
    for (auto& [itemId, item] : board.items) {
        if (itemId == key) {
            return &item;
        }
    }
    return nullptr;
}

const Flavor* FindFlavor(const Item& item, CFStringRef type)
{
    for (const Flavor& flavor : item) {
        if (type && flavor.type == type->text) {
            return &flavor;
        }
    }
    return nullptr;
}

}  // namespace

const CFStringRef kPasteboardClipboard = platform::pasteboard::StringFor("com.apple.pasteboard.clipboard");
const CFStringRef kUTTypeUTF8PlainText = platform::pasteboard::StringFor("public.utf8-plain-text");
const CFStringRef kUTTypeRTF = platform::pasteboard::StringFor("public.rtf");
const CFStringRef kUTTypeBMP = platform::pasteboard::StringFor("com.microsoft.bmp");

OSStatus PasteboardCreate(CFStringRef name, PasteboardRef* outPasteboard)
{
    if (!name || !outPasteboard) {
        return platform::paramErr;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    Board& board = state.boards[name->text];
    *outPasteboard = new OpaquePasteboardRef(name->text, board.changeCount);
    return platform::noErr;
}

PasteboardSyncFlags PasteboardSynchronize(PasteboardRef pasteboard)
{
    if (!pasteboard) {
        return 0;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    Board& board = state.boards[pasteboard->name];
    PasteboardSyncFlags flags = 0;
    if (pasteboard->seenCount != board.changeCount) {
        flags |= kPasteboardModified;
        pasteboard->seenCount = board.changeCount;
    }
    if (board.owner == pasteboard) {
        flags |= kPasteboardClientIsOwner;
    }
    return flags;
}

OSStatus PasteboardGetItemCount(PasteboardRef pasteboard, ItemCount* outCount)
{
    if (!pasteboard || !outCount) {
        return platform::paramErr;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    *outCount = state.boards[pasteboard->name].items.size();
    return platform::noErr;
}

OSStatus PasteboardGetItemIdentifier(PasteboardRef pasteboard, CFIndex index, PasteboardItemID* outItem)
{
    if (!pasteboard || !outItem) {
        return platform::paramErr;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    const Board& board = state.boards[pasteboard->name];
    if (index < 1 || static_cast<size_t>(index) > board.items.size()) {
        return badPasteboardIndexErr;
    }
    *outItem = reinterpret_cast<PasteboardItemID>(board.items[static_cast<size_t>(index) - 1].first);
    return platform::noErr;
}

// Runs visit(state, item) on the reference's item under the lock; the
// failure of a missing reference, out pointer or item otherwise.
template <class Visit>
OSStatus OnItem(PasteboardRef pasteboard, PasteboardItemID item, const void* out, Visit visit)
{
    if (!pasteboard || !out) {
        return platform::paramErr;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    const Item* found = FindItem(state.boards[pasteboard->name], item);
    return found ? visit(state, *found) : badPasteboardItemErr;
}

// The same for one flavour of the item.
template <class Visit>
OSStatus OnFlavor(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType, const void* out,
                  Visit visit)
{
    return OnItem(pasteboard, item, out, [&](State&, const Item& found) {
        const Flavor* flavor = FindFlavor(found, flavorType);
        return flavor ? visit(*flavor) : badPasteboardFlavorErr;
    });
}

OSStatus PasteboardCopyItemFlavors(PasteboardRef pasteboard, PasteboardItemID item, CFArrayRef* outFlavorTypes)
{
    return OnItem(pasteboard, item, outFlavorTypes, [&](State& state, const Item& found) {
        std::vector<const void*> types;
        for (const Flavor& flavor : found) {
            types.push_back(Intern(state, flavor.type));
        }
        *outFlavorTypes = new __CFArray(std::move(types));
        return platform::noErr;
    });
}

OSStatus PasteboardGetItemFlavorFlags(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                      PasteboardFlavorFlags* outFlags)
{
    return OnFlavor(pasteboard, item, flavorType, outFlags, [&](const Flavor&) {
        *outFlags = kPasteboardFlavorNoFlags;
        return platform::noErr;
    });
}

OSStatus PasteboardCopyItemFlavorData(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                      CFDataRef* outData)
{
    return OnFlavor(pasteboard, item, flavorType, outData, [&](const Flavor& flavor) {
        *outData = CFDataCreate(kCFAllocatorDefault, flavor.data.data(), static_cast<CFIndex>(flavor.data.size()));
        return platform::noErr;
    });
}

OSStatus PasteboardClear(PasteboardRef pasteboard)
{
    if (!pasteboard) {
        return platform::paramErr;
    }
    State& state = Shared();
    platform::pasteboard::Backing* backing = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        Board& board = state.boards[pasteboard->name];
        board.items.clear();
        ++board.changeCount;
        board.owner = pasteboard;
        pasteboard->seenCount = board.changeCount;
        backing = board.backing;
    }
    if (backing) {
        backing->Own();
    }
    return platform::noErr;
}

OSStatus PasteboardPutItemFlavor(PasteboardRef pasteboard, PasteboardItemID item, CFStringRef flavorType,
                                 CFDataRef data, PasteboardFlavorFlags)
{
    if (!pasteboard || !flavorType) {
        return platform::paramErr;
    }
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.puts;
    if (state.failingPuts > 0) {
        --state.failingPuts;
        return state.failure;
    }
    Board& board = state.boards[pasteboard->name];
    if (board.owner != pasteboard) {
        return notPasteboardOwnerErr;
    }
    Item* found = FindItem(board, item);
    if (found && FindFlavor(*found, flavorType)) {
        return duplicatePasteboardFlavorErr;
    }
    if (!found) {
        board.items.emplace_back(reinterpret_cast<uintptr_t>(item), Item());
        found = &board.items.back().second;
    }
    const uint8_t* bytes = CFDataGetBytePtr(data);
    found->push_back(Flavor{flavorType->text, std::vector<uint8_t>(bytes, bytes + CFDataGetLength(data))});
    return platform::noErr;
}

CFIndex CFArrayGetCount(CFArrayRef array)
{
    return array ? static_cast<CFIndex>(array->values.size()) : 0;
}

const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex index)
{
    if (!array || index < 0 || static_cast<size_t>(index) >= array->values.size()) {
        return nullptr;
    }
    return array->values[static_cast<size_t>(index)];
}

CFComparisonResult CFStringCompare(CFStringRef a, CFStringRef b, CFStringCompareFlags)
{
    const int order = std::strcmp(a ? a->text : "", b ? b->text : "");
    return order < 0 ? kCFCompareLessThan : order > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo;
}

namespace platform {

bool CFStringGetCString(::CFStringRef string, char* buffer, size_t size, CFStringEncoding encoding)
{
    if (!string || !buffer || encoding != kCFStringEncodingASCII) {
        return false;
    }
    const size_t length = std::strlen(string->text);
    if (length >= size) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(string->text[i]) >= 0x80) {
            return false;
        }
    }
    std::memcpy(buffer, string->text, length + 1);
    return true;
}

void DestroyPasteboardRecord(CFRecord* record)
{
    if (record->kind == CFRecord::Array) {
        delete static_cast<__CFArray*>(record);
        return;
    }
    auto* pasteboard = static_cast<OpaquePasteboardRef*>(record);
    {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.lock);
        for (auto& [name, board] : state.boards) {
            if (board.owner == pasteboard) {
                board.owner = nullptr;
            }
        }
    }
    delete pasteboard;
}

}  // namespace platform

namespace platform::pasteboard {

void WriteAsOtherProgram(const std::string& name, const std::vector<Item>& items)
{
    BackingChanged(name, items);
}

std::vector<Item> Contents(const std::string& name)
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    std::vector<Item> items;
    for (const auto& entry : state.boards[name].items) {
        items.push_back(entry.second);
    }
    return items;
}

void FailNextPuts(int count, OSStatus error)
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    state.failingPuts = count;
    state.failure = error;
}

int PutCount()
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    return state.puts;
}

void Reset()
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    for (auto& [name, board] : state.boards) {
        ChangeByOtherProgram(board, {});
    }
    state.failingPuts = 0;
    state.failure = 0;
    state.puts = 0;
}

::CFStringRef StringFor(const std::string& text)
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    return Intern(state, text);
}

void SetBacking(const std::string& name, Backing* backing)
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    state.boards[name].backing = backing;
}

void BackingChanged(const std::string& name, std::vector<Item> items)
{
    State& state = Shared();
    std::lock_guard<std::mutex> guard(state.lock);
    ChangeByOtherProgram(state.boards[name], std::move(items));
}

}  // namespace platform::pasteboard

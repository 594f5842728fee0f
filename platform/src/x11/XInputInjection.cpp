#include "XInputInjection.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "appkit/Application.h"
#include "SharedDisplayX11.h"
#include "XkbKeys.h"

namespace platform::x11 {

namespace {

uint64_t SteadyMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

std::string Hex(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

struct KeyboardFree {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};
using Keyboard = std::unique_ptr<XkbDescRec, KeyboardFree>;

// The key types, symbols and modifier map as the display has them now.
Keyboard ReadKeyboard(Display* display)
{
    return Keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
}

// The fewest modifiers to add to the held ones so that the type selects the
// level; none when held modifiers rule it out or a needed one has no key.
std::optional<unsigned> ModifiersForLevel(const XkbKeyTypeRec& type, int level, unsigned held, unsigned pressable)
{
    const unsigned fixed = held & type.mods.mask;
    const unsigned addable = type.mods.mask & pressable & ~fixed;
    std::optional<unsigned> best;
    // every subset of the addable modifiers, the empty one first
    unsigned add = 0;
    do {
        if (LevelOf(type, fixed | add) == level && (!best || std::popcount(add) < std::popcount(*best))) {
            best = add;
        }
        add = (add - addable) & addable;
    } while (add != 0);
    return best;
}

bool IsLockOrLatch(KeySym keysym)
{
    switch (keysym) {
    case XK_Caps_Lock:
    case XK_Shift_Lock:
    case XK_Num_Lock:
    case XK_Scroll_Lock:
    case XK_ISO_Lock:
    case XK_ISO_Level3_Lock:
    case XK_ISO_Level3_Latch:
    case XK_ISO_Level5_Lock:
    case XK_ISO_Level5_Latch:
    case XK_ISO_Group_Lock:
    case XK_ISO_Group_Latch:
        return true;
    default:
        return false;
    }
}

// For each real modifier, a key that sets it while held (0 for none): a
// lock or a latch would stay on after its release.
std::array<KeyCode, 8> ModifierKeys(XkbDescPtr xkb)
{
    std::array<KeyCode, 8> keys{};
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        const unsigned mods = xkb->map->modmap[keycode];
        if (mods == 0 || XkbKeyNumGroups(xkb, keycode) == 0 || IsLockOrLatch(XkbKeySymEntry(xkb, keycode, 0, 0))) {
            continue;
        }
        for (unsigned bit = 0; bit < keys.size(); ++bit) {
            if ((mods & (1u << bit)) && keys[bit] == 0) {
                keys[bit] = static_cast<KeyCode>(keycode);
            }
        }
    }
    return keys;
}

unsigned PressableMask(const std::array<KeyCode, 8>& keys)
{
    unsigned mask = 0;
    for (unsigned bit = 0; bit < keys.size(); ++bit) {
        mask |= keys[bit] ? 1u << bit : 0u;
    }
    return mask;
}

struct KeyChoice {
    KeyCode keycode = 0;
    unsigned add = 0;  // modifiers to press first
};

// The key that types the keysym with the fewest modifiers added to the held
// ones, lowest keycode first.
std::optional<KeyChoice> ChooseKey(XkbDescPtr xkb, const XkbStateRec& state, KeySym keysym, unsigned pressable)
{
    std::optional<KeyChoice> best;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(xkb, keycode) == 0) {
            continue;
        }
        const int group = GroupOfKey(xkb, keycode, state.group);
        const XkbKeyTypeRec& type = *XkbKeyKeyType(xkb, keycode, group);
        for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, group); ++level) {
            if (XkbKeySymEntry(xkb, keycode, level, group) != keysym) {
                continue;
            }
            const std::optional<unsigned> add = ModifiersForLevel(type, level, state.mods, pressable);
            if (add && (!best || std::popcount(*add) < std::popcount(best->add))) {
                best = KeyChoice{static_cast<KeyCode>(keycode), *add};
            }
        }
    }
    return best;
}

// The key that has the keysym in the keyboard's group at the lowest level,
// lowest keycode first, pressed as it is.
std::optional<KeyChoice> KeyOfKeysym(XkbDescPtr xkb, const XkbStateRec& state, KeySym keysym)
{
    std::optional<KeyChoice> best;
    int bestLevel = 0;
    for (int keycode = xkb->min_key_code; keycode <= xkb->max_key_code; ++keycode) {
        if (XkbKeyNumGroups(xkb, keycode) == 0) {
            continue;
        }
        const int group = GroupOfKey(xkb, keycode, state.group);
        for (int level = 0; level < XkbKeyGroupWidth(xkb, keycode, group); ++level) {
            if (XkbKeySymEntry(xkb, keycode, level, group) == keysym && (!best || level < bestLevel)) {
                best = KeyChoice{static_cast<KeyCode>(keycode), 0};
                bestLevel = level;
            }
        }
    }
    return best;
}

bool HasNoSymbols(XkbDescPtr xkb, int keycode)
{
    const KeySym* symbols = XkbKeySymsPtr(xkb, keycode);
    return std::all_of(symbols, symbols + XkbKeyNumSyms(xkb, keycode),
                       [](KeySym symbol) { return symbol == NoSymbol; });
}

// A keycode with no symbols that no spare in use holds; 0 for none.
KeyCode FreeKeycode(XkbDescPtr xkb, const std::vector<uint8_t>& taken)
{
    for (int keycode = xkb->max_key_code; keycode >= xkb->min_key_code; --keycode) {
        if (HasNoSymbols(xkb, keycode) && xkb->map->modmap[keycode] == 0 &&
            std::find(taken.begin(), taken.end(), keycode) == taken.end()) {
            return static_cast<KeyCode>(keycode);
        }
    }
    return 0;
}

// Both levels alike: the key types the keysym whatever modifiers are held.
void MapKeycode(Display* display, KeyCode keycode, KeySym keysym)
{
    KeySym symbols[2] = {keysym, keysym};
    XChangeKeyboardMapping(display, keycode, 2, symbols, 1);
}

}  // namespace

InputInjector::InputInjector(_XDisplay* display, Clock clock) : mDisplay(display), mClock(clock ? clock : &SteadyMs) {}

InputInjector::~InputInjector()
{
    ReleaseAll();
}

bool InputInjector::Supported(_XDisplay* display)
{
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!display || !XTestQueryExtension(display, &event, &error, &major, &minor)) {
        NSLog("X input: the display has no XTest extension; no input is injected");
        return false;
    }
    int opcode = 0;
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    if (!XkbQueryExtension(display, &opcode, &event, &error, &major, &minor)) {
        NSLog("X input: the display has no keyboard extension (XKB); no input is injected");
        return false;
    }
    return true;
}

void InputInjector::MovePointer(int x, int y)
{
    PutBackSpares(false);
    Window root = 0;
    Window child = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned mask = 0;
    if (XQueryPointer(mDisplay, DefaultRootWindow(mDisplay), &root, &child, &rootX, &rootY, &windowX, &windowY,
                      &mask) &&
        rootX == x && rootY == y) {
        return;
    }
    XTestFakeMotionEvent(mDisplay, -1, x, y, CurrentTime);
    Flush();
}

void InputInjector::SetButton(unsigned button, bool down)
{
    if (button < 1 || button > 7) {
        return;
    }
    PutBackSpares(false);
    const auto held = std::find(mHeldButtons.begin(), mHeldButtons.end(), button);
    if (down == (held != mHeldButtons.end())) {
        return;
    }
    PostButton(button, down);
    Flush();
}

void InputInjector::Scroll(int vertical, int horizontal)
{
    PutBackSpares(false);
    const auto click = [this](unsigned button, int count) {
        for (int i = 0; i < count; ++i) {
            PostButton(button, true);
            PostButton(button, false);
        }
    };
    click(vertical > 0 ? 4 : 5, std::abs(vertical));
    click(horizontal > 0 ? 7 : 6, std::abs(horizontal));
    Flush();
}

bool InputInjector::PressKeysym(uint32_t keysym, bool down, bool asKey)
{
    if (keysym == NoSymbol) {
        return false;
    }
    PutBackSpares(false);
    bool done = true;
    if (down) {
        done = PressLocked(keysym, asKey);
    } else {
        const auto held = std::find_if(mHeldKeys.begin(), mHeldKeys.end(),
                                       [keysym](const HeldKey& key) { return key.keysym == keysym; });
        if (held != mHeldKeys.end()) {
            ReleaseLocked(static_cast<size_t>(held - mHeldKeys.begin()));
        }
    }
    Flush();
    return done;
}

bool InputInjector::PressLocked(uint32_t keysym, bool asKey)
{
    const auto held = std::find_if(mHeldKeys.begin(), mHeldKeys.end(),
                                   [keysym](const HeldKey& key) { return key.keysym == keysym; });
    if (held != mHeldKeys.end()) {
        // pressed again while down: the key repeats
        PostKey(held->keycode, true);
        return true;
    }
    const Keyboard keyboard = ReadKeyboard(mDisplay);
    XkbStateRec state{};
    if (!keyboard || XkbGetState(mDisplay, XkbUseCoreKbd, &state) != Success) {
        NSLog("X input: the display's keyboard map cannot be read; key %@ is not typed", {Hex(keysym)});
        return false;
    }
    const std::array<KeyCode, 8> modifierKeys = ModifierKeys(keyboard.get());
    std::optional<KeyChoice> choice = asKey ? KeyOfKeysym(keyboard.get(), state, keysym)
                                            : ChooseKey(keyboard.get(), state, keysym, PressableMask(modifierKeys));
    if (!choice) {
        std::vector<uint8_t> taken;
        for (const Spare& spare : mSpares) {
            taken.push_back(spare.keycode);
        }
        const uint8_t spare = SpareFor(keysym, FreeKeycode(keyboard.get(), taken));
        if (spare == 0) {
            NSLog("X input: no key types keysym %@ and no spare keycode is free; it is not typed", {Hex(keysym)});
            return false;
        }
        choice = KeyChoice{spare, 0};
    }
    // a spare that still carries the keysym from an earlier press
    for (Spare& spare : mSpares) {
        spare.down = spare.down || spare.keycode == choice->keycode;
    }
    HeldKey key{keysym, choice->keycode, {}};
    for (unsigned bit = 0; bit < modifierKeys.size(); ++bit) {
        if (choice->add & (1u << bit)) {
            key.modifierKeys.push_back(modifierKeys[bit]);
            PostKey(modifierKeys[bit], true);
        }
    }
    PostKey(key.keycode, true);
    mHeldKeys.push_back(std::move(key));
    return true;
}

void InputInjector::ReleaseLocked(size_t index)
{
    const HeldKey key = mHeldKeys[index];
    mHeldKeys.erase(mHeldKeys.begin() + static_cast<std::ptrdiff_t>(index));
    PostKey(key.keycode, false);
    for (auto it = key.modifierKeys.rbegin(); it != key.modifierKeys.rend(); ++it) {
        PostKey(*it, false);
    }
    for (Spare& spare : mSpares) {
        if (spare.keycode == key.keycode && spare.down) {
            spare.down = false;
            spare.releasedAt = mClock();
        }
    }
}

uint8_t InputInjector::SpareFor(uint32_t keysym, uint8_t freeKeycode)
{
    Spare* slot = nullptr;
    if (mSpares.size() < kMaxSpares && freeKeycode != 0) {
        mSpares.push_back(Spare{freeKeycode, 0, false, 0});
        slot = &mSpares.back();
    }
    if (!slot) {
        // the spare whose key went up longest ago
        for (Spare& spare : mSpares) {
            if (!spare.down && (!slot || spare.releasedAt < slot->releasedAt)) {
                slot = &spare;
            }
        }
    }
    if (!slot) {
        return 0;
    }
    MapKeycode(mDisplay, slot->keycode, keysym);
    slot->keysym = keysym;
    slot->down = true;
    return slot->keycode;
}

void InputInjector::PutBackSpares(bool all)
{
    const uint64_t now = mClock();
    const auto done = [&](const Spare& spare) {
        if (spare.down || (!all && now - spare.releasedAt < kSpareHoldMs)) {
            return false;
        }
        MapKeycode(mDisplay, spare.keycode, NoSymbol);
        return true;
    };
    const size_t before = mSpares.size();
    mSpares.erase(std::remove_if(mSpares.begin(), mSpares.end(), done), mSpares.end());
    if (mSpares.size() != before) {
        Flush();
    }
}

void InputInjector::ReleaseAll()
{
    // Nothing to let go of sends nothing: an abandoned display takes no
    // request, not even a flush.
    const bool posts = !mHeldKeys.empty() || !mHeldButtons.empty();
    while (!mHeldKeys.empty()) {
        ReleaseLocked(mHeldKeys.size() - 1);
    }
    while (!mHeldButtons.empty()) {
        PostButton(mHeldButtons.back(), false);
    }
    PutBackSpares(true);
    if (posts) {
        Flush();
    }
}

void InputInjector::Abandon()
{
    mHeldKeys.clear();
    mHeldButtons.clear();
    mSpares.clear();
}

std::vector<uint8_t> InputInjector::SparesInUse()
{
    std::vector<uint8_t> keycodes;
    for (const Spare& spare : mSpares) {
        keycodes.push_back(spare.keycode);
    }
    return keycodes;
}

void InputInjector::PostKey(uint8_t keycode, bool down)
{
    XTestFakeKeyEvent(mDisplay, keycode, down ? True : False, CurrentTime);
}

void InputInjector::PostButton(unsigned button, bool down)
{
    XTestFakeButtonEvent(mDisplay, button, down ? True : False, CurrentTime);
    const auto held = std::find(mHeldButtons.begin(), mHeldButtons.end(), button);
    if (down && held == mHeldButtons.end()) {
        mHeldButtons.push_back(button);
    } else if (!down && held != mHeldButtons.end()) {
        mHeldButtons.erase(held);
    }
}

void InputInjector::Flush()
{
    XFlush(mDisplay);
}

namespace {

// Guarded by the shared display's connection lock.
std::unique_ptr<InputInjector> gSharedInjector;
std::atomic<bool> gSharedInjectorAttached{false};

// The partner's input over the shared display: an injector while a display
// with XTest and XKB is attached. Held keys and buttons are let go when the
// connection closes; when it broke nothing is sent.
class InputBackEndX : public x11shared::BackEnd {
public:
    void Attach(Display* display) override
    {
        if (InputInjector::Supported(display)) {
            gSharedInjector = std::make_unique<InputInjector>(display);
            gSharedInjectorAttached = true;
        }
    }
    void Handle(Display*, XEvent&) override {}
    void Detach(Display*, bool gone) override
    {
        gSharedInjectorAttached = false;
        if (gSharedInjector && gone) {
            gSharedInjector->Abandon();
        }
        gSharedInjector.reset();
    }
    void Stopped() override {}
};

}  // namespace

bool WithSharedInjector(const std::function<void(InputInjector&)>& post)
{
    if (!gSharedInjectorAttached.load()) {
        return false;
    }
    bool ran = false;
    x11shared::WithDisplay([&](Display*) {
        if (gSharedInjector) {
            post(*gSharedInjector);
            x11shared::PointerMayHaveMoved();
            ran = true;
        }
    });
    return ran;
}

bool SharedInjectorAttached()
{
    return gSharedInjectorAttached.load();
}

}  // namespace platform::x11

namespace platform::x11shared {

BackEnd& InputBackEnd()
{
    static BackEnd& backEnd = *new x11::InputBackEndX;
    return backEnd;
}

}  // namespace platform::x11shared

#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Xlib's display, declared here so that its macros stay out of the callers.
struct _XDisplay;

namespace platform::x11 {

// Input posted into an X display through the XTest extension, in the
// display's own terms: the pointer in root-window pixels, buttons 1 to 3
// and the wheel's buttons 4 to 7, keys named by keysym.
// A keysym goes through the display's keyboard map as it is at the press:
// the key that has it in the current group, with the modifier keys its
// level needs pressed before it and let go after it. A keysym that is on no
// key, or whose level the held modifiers rule out, is put on a spare
// keycode for its press; the keycode gets its empty map back once the key
// is up and other clients have had time to read the changed map (they read
// it when its notice reaches them, after the key event), at the latest in
// ReleaseAll.
// Threads: the caller serialises the calls and holds the display's lock
// (the shared display's connection lock), so that the modifier and key
// events of one press stay together. The display is the caller's and
// outlives the injector; the calls flush it.
class InputInjector {
public:
    // Monotonic milliseconds.
    using Clock = uint64_t (*)();
    // How long a spare keycode keeps its keysym after its key went up: a
    // client reads the keysym when it comes to the key event, which under
    // load may be long after.
    static constexpr uint64_t kSpareHoldMs = 2000;
    // Spare keycodes in use at once: a spare is given another keysym only
    // once this many more have been typed, so that a client a burst of
    // letters behind still reads each as typed (a line of German or French
    // typed into a U.S. keymap).
    static constexpr size_t kMaxSpares = 16;

    // clock: the steady clock unless a test steps its own.
    explicit InputInjector(_XDisplay* display, Clock clock = nullptr);
    // Lets go of everything it holds.
    ~InputInjector();
    InputInjector(const InputInjector&) = delete;
    InputInjector& operator=(const InputInjector&) = delete;

    // Whether the display has XTest and XKB; false after one log line.
    static bool Supported(_XDisplay* display);

    // A move to where the pointer stands posts nothing.
    void MovePointer(int x, int y);
    // 1 left, 2 middle, 3 right, 4 to 7 the wheel. A press of a button it
    // holds and a release of one it does not hold post nothing.
    void SetButton(unsigned button, bool down);
    // Clicks of the wheel's buttons: vertical > 0 up (4), < 0 down (5);
    // horizontal > 0 right (7), < 0 left (6).
    void Scroll(int vertical, int horizontal);
    // False, after one log line, when no key types the keysym and no spare
    // keycode is free; a release of a keysym it does not hold posts nothing.
    // asKey: the keysym names a key to press under the modifiers held (a
    // shortcut's letter after its modifiers' keys), not a character to type
    // whatever they are: the key that has it is pressed with no modifier
    // added or worked around.
    bool PressKeysym(uint32_t keysym, bool down, bool asKey = false);
    // Every key in reverse order of pressing, with its modifiers, then every
    // button; spare keycodes get their empty map back.
    void ReleaseAll();
    // Forgets what it holds without posting anything: the display is gone.
    void Abandon();

    // Test hook: the keycodes that carry a keysym given for a press.
    std::vector<uint8_t> SparesInUse();

private:
    struct HeldKey {
        uint32_t keysym;
        uint8_t keycode;
        std::vector<uint8_t> modifierKeys;  // pressed for it, in order
    };
    struct Spare {
        uint8_t keycode;
        uint32_t keysym;
        bool down;
        uint64_t releasedAt;
    };

    bool PressLocked(uint32_t keysym, bool asKey);
    void ReleaseLocked(size_t held);
    // A spare keycode given the keysym: the free keycode (0 for none) while
    // fewer than kMaxSpares are in use, else the spare whose key went up
    // longest ago; 0 when every spare is down.
    uint8_t SpareFor(uint32_t keysym, uint8_t freeKeycode);
    void PutBackSpares(bool all);
    void PostKey(uint8_t keycode, bool down);
    void PostButton(unsigned button, bool down);
    void Flush();

    _XDisplay* const mDisplay;
    const Clock mClock;
    std::vector<HeldKey> mHeldKeys;
    std::vector<unsigned> mHeldButtons;
    std::vector<Spare> mSpares;
};

// The injector of the shared display (SharedDisplay.h), made when a
// display with XTest and XKB attaches and gone when it detaches: post runs
// with it and the connection locked, on the calling thread; false, post not
// run, while there is none.
bool WithSharedInjector(const std::function<void(InputInjector&)>& post);
bool SharedInjectorAttached();

}  // namespace platform::x11

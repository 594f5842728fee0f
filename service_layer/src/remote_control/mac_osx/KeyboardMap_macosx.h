#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

#include "carbon/KeyboardLayouts.h"
#include "Singleton.h"

namespace service_layer {

// Translates between the Mac's names of a key (virtual key code with a
// platform modifier word), the character it types (UCS) and the X11 keysym
// that partners use, for the keyboard layout current when the map was built,
// plus fixed tables for keys that type no character. A later change of the
// layout is picked up only by FollowLayout, which the controlling side calls
// before it translates a key.
// Threads: made by the singleton accessor under the static object lock; any
// thread; mLock guards the maps and the layout they were built from.
class KeyboardMap_macosx : public hx::ISingleton<KeyboardMap_macosx> {
public:
    static constexpr uint32_t MOD_COMMAND = 0x0100;
    static constexpr uint32_t MOD_SHIFT = 0x0200;
    static constexpr uint32_t MOD_CAPS_LOCK = 0x0400;
    static constexpr uint32_t MOD_ALT = 0x0800;
    static constexpr uint32_t MOD_CONTROL = 0x1000;
    // Named only; no table entry carries it.
    static constexpr uint32_t MOD_NUMPAD = 0x10000;

    struct MacKey {
        uint16_t keyCode = 0;
        uint32_t modifiers = 0;  // modifier word that must be held
        bool hasKey = false;     // false: only the modifier word counts

        friend bool operator==(const MacKey&, const MacKey&) = default;
        friend bool operator<(const MacKey& a, const MacKey& b)
        {
            if (a.hasKey != b.hasKey) {
                return !a.hasKey;
            }
            if (a.keyCode != b.keyCode) {
                return a.keyCode < b.keyCode;
            }
            return a.modifiers < b.modifiers;
        }
    };

    // Builds the maps from the current layout. The first instance made
    // becomes the singleton when there is none.
    KeyboardMap_macosx();
    ~KeyboardMap_macosx() override;

    void Initialize();
    // Builds the maps again when the current layout is another than the
    // one they were built from; true when it did.
    bool FollowLayout();

    // Each sets its output to 0 (a key to code 0, modifiers 0), then to what
    // the map holds; true when it holds the key, character or keysym.
    bool LookupUTF(const MacKey& key, uint32_t& character) const;
    bool LookupX11(const MacKey& key, unsigned int& keysym) const;
    bool RevLookupFromUTF(const uint32_t& character, MacKey& key) const;
    bool RevLookupFromX11(const unsigned int& keysym, MacKey& key) const;
    // The left-hand keysyms of the key's modifiers, then the keysym of the
    // key without modifiers; true when the list is not empty.
    bool LookupX11Multi(const MacKey& key, std::list<unsigned int>& keysyms) const;
    // What the key types after the dead keys before it, through the map's
    // layout: nothing while it is a dead key that waits for the next one
    // (deadKeyState, 0 at first, carries it from key to key), else its
    // characters. False when the layout has no Unicode data.
    bool TypeAfterDeadKeys(const MacKey& key, uint32_t& deadKeyState, std::u32string& characters) const;
    // The input-event modifier flags of a platform modifier word; always true.
    static bool LookupModifiers(uint32_t modifierWord, uint32_t& out);
    // Diagnostic dump of the four maps.
    void Print(std::ostream& os) const;

private:
    // Under mLock.
    void Build();
    void AddLayoutCharacters(const void* layoutData);
    bool TranslateKey(const void* layoutData, uint16_t keyCode, uint32_t modifierWord, uint32_t& character) const;
    void AddFixedRows();

    mutable std::mutex mLock;
    std::map<MacKey, uint32_t> mMacToUtf;
    std::map<MacKey, uint32_t> mMacToX11;
    std::map<uint32_t, MacKey> mUtfToMac;
    std::map<uint32_t, MacKey> mX11ToMac;
    bool mInitialized = false;
    uint8_t mKeyboardType = 0;
    bool mIsChr = false;  // Unicode layout data used; false: the 8-bit data
    KeyboardLayoutRef mLayout = nullptr;
};

// The UCS value of a Mac OS Roman byte (0xDB is the euro sign).
uint32_t macroman2ucs(unsigned char c);

namespace mac_osx {

using KeyTablePair = std::pair<uint32_t, uint32_t>;

// Keysym to key code for keys that type no character, and their later
// rows win the key's keysym.
extern const std::array<KeyTablePair, 57> specialMap;
// Keysym to key code for the keys a PC keyboard has at the places of Mac
// keys that specialMap leaves unnamed: Print (F13), Scroll Lock (F14), Num
// Lock (the keypad's Clear) and Menu (the contextual menu key). Added after
// specialMap by the same rule; they change none of its keys.
extern const std::array<KeyTablePair, 4> pcKeyMap;
// Keysym to the character whose key stands for it.
extern const std::array<KeyTablePair, 92> X11ToUTFMap;
// Modifier keysym to its modifier flag, left-hand keys first.
extern const std::array<KeyTablePair, 8> modmap;

}  // namespace mac_osx

}  // namespace service_layer

#include "remote_control/mac_osx/KeyboardMap_macosx.h"

#include <ios>

#include "FullLog.h"
#include "carbon/MacRoman.h"
#include "remote_control/InputEvents.h"

namespace service_layer {

namespace mac_osx {

const std::array<KeyTablePair, 57> specialMap = {{
    {0xFF89, 0x30}, {0xFF8D, 0x4C},
    // F1 to F12
    {0xFFBE, 0x7A}, {0xFFBF, 0x78}, {0xFFC0, 0x63}, {0xFFC1, 0x76}, {0xFFC2, 0x60}, {0xFFC3, 0x61},
    {0xFFC4, 0x62}, {0xFFC5, 0x64}, {0xFFC6, 0x65}, {0xFFC7, 0x6D}, {0xFFC8, 0x67}, {0xFFC9, 0x6F},
    // keypad F1 to F4: the later rows win the keys' keysyms
    {0xFF91, 0x7A}, {0xFF92, 0x78}, {0xFF93, 0x63}, {0xFF94, 0x76},
    // keypad navigation; Insert is Help, Delete forward delete
    {0xFF95, 0x73}, {0xFF96, 0x7B}, {0xFF97, 0x7E}, {0xFF98, 0x7C}, {0xFF99, 0x7D},
    {0xFF9C, 0x77}, {0xFF9A, 0x74}, {0xFF9B, 0x79}, {0xFF9E, 0x72}, {0xFF9F, 0x75},
    // keypad operators; the separator is the keypad decimal point
    {0xFFAA, 0x43}, {0xFFAB, 0x45}, {0xFFAC, 0x41}, {0xFFAD, 0x4E}, {0xFFAF, 0x4B},
    // main-block navigation
    {0xFF50, 0x73}, {0xFF51, 0x7B}, {0xFF52, 0x7E}, {0xFF53, 0x7C}, {0xFF54, 0x7D},
    {0xFF55, 0x74}, {0xFF56, 0x79}, {0xFF57, 0x77},
    // shift, option, command and control, both hands
    {0xFFE1, 0x38}, {0xFFE2, 0x38}, {0xFFE9, 0x3A}, {0xFFEA, 0x3A},
    {0xFFEB, 0x37}, {0xFFEC, 0x37}, {0xFFE3, 0x3B}, {0xFFE4, 0x3B},
    // BackSpace, Tab, Return, Pause (F16), Escape, Delete, asciitilde (the
    // key left of 1 on ISO keyboards), space
    {0xFF08, 0x33}, {0xFF09, 0x30}, {0xFF0D, 0x24}, {0xFF13, 0x6A},
    {0xFF1B, 0x35}, {0xFFFF, 0x75}, {0x7E, 0x0A}, {0x20, 0x31},
}};

const std::array<KeyTablePair, 4> pcKeyMap = {{
    {0xFF61, 0x69}, {0xFF14, 0x6B}, {0xFF7F, 0x47}, {0xFF67, 0x6E},
}};

const std::array<KeyTablePair, 92> X11ToUTFMap = {{
    // BackSpace, Tab, and Return as a line feed
    {0xFF08, 0x08}, {0xFF09, 0x09}, {0xFF0D, 0x0A},
    {0x7E, 0x7E}, {0x20, 0x20}, {0x2C, 0x2C}, {0x2E, 0x2E}, {0x3C, 0x3C},
    {0x61, 0x61}, {0x62, 0x62}, {0x63, 0x63}, {0x64, 0x64}, {0x65, 0x65}, {0x66, 0x66}, {0x67, 0x67},
    {0x68, 0x68}, {0x69, 0x69}, {0x6A, 0x6A}, {0x6B, 0x6B}, {0x6C, 0x6C}, {0x6D, 0x6D}, {0x6E, 0x6E},
    {0x6F, 0x6F}, {0x70, 0x70}, {0x71, 0x71}, {0x72, 0x72}, {0x73, 0x73}, {0x74, 0x74}, {0x75, 0x75},
    {0x76, 0x76}, {0x77, 0x77}, {0x78, 0x78}, {0x79, 0x79}, {0x7A, 0x7A},
    {0x41, 0x41}, {0x42, 0x42}, {0x43, 0x43}, {0x44, 0x44}, {0x45, 0x45}, {0x46, 0x46}, {0x47, 0x47},
    {0x48, 0x48}, {0x49, 0x49}, {0x4A, 0x4A}, {0x4B, 0x4B}, {0x4C, 0x4C}, {0x4D, 0x4D}, {0x4E, 0x4E},
    {0x4F, 0x4F}, {0x50, 0x50}, {0x51, 0x51}, {0x52, 0x52}, {0x53, 0x53}, {0x54, 0x54}, {0x55, 0x55},
    {0x56, 0x56}, {0x57, 0x57}, {0x58, 0x58}, {0x59, 0x59}, {0x5A, 0x5A},
    {0x30, 0x30}, {0x31, 0x31}, {0x32, 0x32}, {0x33, 0x33}, {0x34, 0x34},
    {0x35, 0x35}, {0x36, 0x36}, {0x37, 0x37}, {0x38, 0x38}, {0x39, 0x39},
    {0xF6, 0xF6}, {0xD6, 0xD6}, {0xE4, 0xE4}, {0xC4, 0xC4}, {0xFC, 0xFC}, {0xDC, 0xDC}, {0x2B, 0x2B},
    // the multiplication sign stands for the asterisk
    {0xD7, 0x2A},
    {0x3A, 0x3A}, {0x3B, 0x3B}, {0x5F, 0x5F}, {0xB4, 0xB4}, {0x60, 0x60}, {0x22, 0x22}, {0xA7, 0xA7},
    {0x24, 0x24}, {0x25, 0x25}, {0x26, 0x26}, {0x2F, 0x2F}, {0x28, 0x28}, {0x29, 0x29}, {0x3D, 0x3D},
}};

const std::array<KeyTablePair, 8> modmap = {{
    {0xFFE1, KeyboardMap_macosx::MOD_SHIFT}, {0xFFE2, KeyboardMap_macosx::MOD_SHIFT},
    {0xFFE3, KeyboardMap_macosx::MOD_CONTROL}, {0xFFE4, KeyboardMap_macosx::MOD_CONTROL},
    {0xFFE9, KeyboardMap_macosx::MOD_ALT}, {0xFFEA, KeyboardMap_macosx::MOD_ALT},
    {0xFFEB, KeyboardMap_macosx::MOD_COMMAND}, {0xFFEC, KeyboardMap_macosx::MOD_COMMAND},
}};

}  // namespace mac_osx

namespace {

using platform::kMacRomanHigh;

// The modifier words the layout is read with, in this order: a character
// keeps the first key found, unmodified before shifted before option.
constexpr uint32_t kLayoutModifierWords[] = {
    0,
    KeyboardMap_macosx::MOD_SHIFT,
    KeyboardMap_macosx::MOD_ALT,
    KeyboardMap_macosx::MOD_SHIFT | KeyboardMap_macosx::MOD_ALT,
};

constexpr uint16_t kKeyUpBit = 0x80;
constexpr uint32_t kFunctionKeyCharacter = 0x10;

bool IsHighSurrogate(UniChar unit)
{
    return unit >= 0xD800 && unit < 0xDC00;
}

bool IsLowSurrogate(UniChar unit)
{
    return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

uint32_t macroman2ucs(unsigned char c)
{
    return c < 0x80 ? c : kMacRomanHigh[c - 0x80];
}

KeyboardMap_macosx::KeyboardMap_macosx()
{
    Initialize();
    RegisterSingleton();
}

KeyboardMap_macosx::~KeyboardMap_macosx() = default;

void KeyboardMap_macosx::Initialize()
{
    std::lock_guard<std::mutex> guard(mLock);
    Build();
}

bool KeyboardMap_macosx::FollowLayout()
{
    KeyboardLayoutRef current = nullptr;
    KLGetCurrentKeyboardLayout(&current);
    std::lock_guard<std::mutex> guard(mLock);
    if (current == mLayout) {
        return false;
    }
    mMacToUtf.clear();
    mMacToX11.clear();
    mUtfToMac.clear();
    mX11ToMac.clear();
    Build();
    return true;
}

void KeyboardMap_macosx::Build()
{
    mKeyboardType = LMGetKbdType();
    mLayout = nullptr;
    KLGetCurrentKeyboardLayout(&mLayout);
    const void* layoutData = nullptr;
    mIsChr = KLGetKeyboardLayoutProperty(mLayout, kKLuchrData, &layoutData) == platform::noErr && layoutData;
    if (!mIsChr && (KLGetKeyboardLayoutProperty(mLayout, kKLKCHRData, &layoutData) != platform::noErr || !layoutData)) {
        layoutData = nullptr;
        hx::FullLog(hx::LogError) << HX_LOG_POS
                                  << "keyboard layout has neither Unicode nor 8-bit key data, only keys without "
                                     "characters are mapped"
                                  << std::endl;
    }
    if (layoutData) {
        AddLayoutCharacters(layoutData);
    }
    AddFixedRows();
    mInitialized = true;
}

void KeyboardMap_macosx::AddLayoutCharacters(const void* layoutData)
{
    for (const uint32_t modifierWord : kLayoutModifierWords) {
        for (uint16_t keyCode = 0; keyCode < 128; ++keyCode) {
            uint32_t character = 0;
            if (!TranslateKey(layoutData, keyCode, modifierWord, character)) {
                continue;
            }
            const MacKey key{keyCode, modifierWord, true};
            mMacToUtf[key] = character;
            mUtfToMac.try_emplace(character, key);
        }
    }
}

// False for a key that types nothing here: a dead key, a function key of the
// 8-bit data, or a result that is not one character.
bool KeyboardMap_macosx::TranslateKey(const void* layoutData, uint16_t keyCode, uint32_t modifierWord,
                                      uint32_t& character) const
{
    if (mIsChr) {
        uint32_t deadKeyState = 0;
        UniChar units[4] = {};
        UniCharCount length = 0;
        const platform::OSStatus status =
            UCKeyTranslate(static_cast<const UCKeyboardLayout*>(layoutData), keyCode, kUCKeyActionDown,
                           (modifierWord >> 8) & 0xFF, mKeyboardType, 0, &deadKeyState, 4, &length, units);
        if (status != platform::noErr || length == 0 || length > 2) {
            return false;
        }
        if (length == 1) {
            character = units[0];
            return true;
        }
        // Two units name one character only as a surrogate pair; a letter
        // with a combining mark has no single value a partner could match.
        if (!IsHighSurrogate(units[0]) || !IsLowSurrogate(units[1])) {
            return false;
        }
        character = 0x10000 + ((uint32_t{units[0]} - 0xD800) << 10) + (uint32_t{units[1]} - 0xDC00);
        return true;
    }
    const auto code = static_cast<uint16_t>(modifierWord | keyCode);
    uint32_t state = 0;
    uint32_t typed = KeyTranslate(layoutData, code, &state);
    if (state != 0) {
        state = 0;
        typed = KeyTranslate(layoutData, static_cast<uint16_t>(code | kKeyUpBit), &state);
    }
    const auto byte = static_cast<unsigned char>(typed & 0xFF);
    if (byte == 0 || byte == kFunctionKeyCharacter) {
        return false;
    }
    character = macroman2ucs(byte);
    return true;
}

void KeyboardMap_macosx::AddFixedRows()
{
    const auto addSpecial = [this](uint32_t keysym, uint32_t keyCode) {
        const MacKey key{static_cast<uint16_t>(keyCode), 0, true};
        mMacToX11[key] = keysym;
        mX11ToMac.try_emplace(keysym, key);
    };
    for (const auto& [keysym, keyCode] : mac_osx::specialMap) {
        addSpecial(keysym, keyCode);
    }
    for (const auto& [keysym, keyCode] : mac_osx::pcKeyMap) {
        addSpecial(keysym, keyCode);
    }
    for (const auto& [keysym, character] : mac_osx::X11ToUTFMap) {
        const auto found = mUtfToMac.find(character);
        if (found == mUtfToMac.end()) {
            continue;
        }
        mX11ToMac[keysym] = found->second;
        mMacToX11.try_emplace(found->second, keysym);
    }
}

namespace {

// out becomes what the map holds under key, when it holds the key.
template <class Map>
bool FindMapped(const Map& map, const typename Map::key_type& key, typename Map::mapped_type& out)
{
    const auto found = map.find(key);
    if (found == map.end()) {
        return false;
    }
    out = found->second;
    return true;
}

}  // namespace

bool KeyboardMap_macosx::LookupUTF(const MacKey& key, uint32_t& character) const
{
    std::lock_guard<std::mutex> guard(mLock);
    character = 0;
    return FindMapped(mMacToUtf, key, character);
}

bool KeyboardMap_macosx::LookupX11(const MacKey& key, unsigned int& keysym) const
{
    std::lock_guard<std::mutex> guard(mLock);
    keysym = 0;
    return FindMapped(mMacToX11, key, keysym);
}

bool KeyboardMap_macosx::RevLookupFromUTF(const uint32_t& character, MacKey& key) const
{
    std::lock_guard<std::mutex> guard(mLock);
    key.keyCode = 0;
    key.modifiers = 0;
    return FindMapped(mUtfToMac, character, key);
}

bool KeyboardMap_macosx::RevLookupFromX11(const unsigned int& keysym, MacKey& key) const
{
    std::lock_guard<std::mutex> guard(mLock);
    key.keyCode = 0;
    key.modifiers = 0;
    return FindMapped(mX11ToMac, keysym, key);
}

bool KeyboardMap_macosx::LookupX11Multi(const MacKey& key, std::list<unsigned int>& keysyms) const
{
    std::lock_guard<std::mutex> guard(mLock);
    keysyms.clear();
    uint32_t remaining = key.modifiers;
    for (const auto& [keysym, flag] : mac_osx::modmap) {
        if ((remaining & flag) != 0) {
            keysyms.push_back(keysym);
            remaining &= ~flag;
        }
    }
    if (key.hasKey) {
        const auto found = mMacToX11.find(MacKey{key.keyCode, 0, true});
        if (found != mMacToX11.end()) {
            keysyms.push_back(found->second);
        }
    }
    return !keysyms.empty();
}

bool KeyboardMap_macosx::TypeAfterDeadKeys(const MacKey& key, uint32_t& deadKeyState,
                                           std::u32string& characters) const
{
    characters.clear();
    std::lock_guard<std::mutex> guard(mLock);
    const void* layoutData = nullptr;
    if (!mIsChr || KLGetKeyboardLayoutProperty(mLayout, kKLuchrData, &layoutData) != platform::noErr || !layoutData) {
        return false;
    }
    UniChar units[8] = {};
    UniCharCount length = 0;
    if (UCKeyTranslate(static_cast<const UCKeyboardLayout*>(layoutData), key.keyCode, kUCKeyActionDown,
                       (key.modifiers >> 8) & 0xFF, mKeyboardType, 0, &deadKeyState, 8, &length, units) !=
        platform::noErr) {
        deadKeyState = 0;
        return false;
    }
    for (UniCharCount i = 0; i < length; ++i) {
        if (i + 1 < length && IsHighSurrogate(units[i]) && IsLowSurrogate(units[i + 1])) {
            characters.push_back(0x10000 + ((char32_t{units[i]} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
            ++i;
        } else {
            characters.push_back(units[i]);
        }
    }
    return true;
}

bool KeyboardMap_macosx::LookupModifiers(uint32_t modifierWord, uint32_t& out)
{
    using namespace InputEvents;
    out = 0;
    if (modifierWord & MOD_SHIFT) {
        out |= rfbLShift;
    }
    if (modifierWord & MOD_ALT) {
        out |= rfbLAlt;
    }
    if (modifierWord & MOD_CONTROL) {
        out |= rfbLControl;
    }
    if (modifierWord & MOD_COMMAND) {
        out |= rfbLSuper;
    }
    if (modifierWord & MOD_CAPS_LOCK) {
        out |= rfbCapsLock;
    }
    return true;
}

namespace {

std::ostream& operator<<(std::ostream& os, const KeyboardMap_macosx::MacKey& key)
{
    return os << "(" << (key.hasKey ? 1 : 0) << ":" << key.keyCode << "," << key.modifiers << ")";
}

}  // namespace

void KeyboardMap_macosx::Print(std::ostream& os) const
{
    std::lock_guard<std::mutex> guard(mLock);
    if (!mInitialized) {
        os << "not initialized" << std::endl;
        return;
    }
    const std::ios_base::fmtflags flags = os.flags();
    os << "Keyboard: " << static_cast<char>(mKeyboardType) << " isChr: " << (mIsChr ? 1 : 0) << std::endl;
    os << std::hex;
    os << "Mac To UTF" << std::endl;
    for (const auto& [key, character] : mMacToUtf) {
        os << key << "\t" << character;
        if (character >= 33 && character <= 126) {
            os << "\t" << static_cast<char>(character);
        }
        os << std::endl;
    }
    os << "UTF to Mac" << std::endl;
    for (const auto& [character, key] : mUtfToMac) {
        os << character << "\t" << key << std::endl;
    }
    os << "Mac to X11" << std::endl;
    for (const auto& [key, keysym] : mMacToX11) {
        os << key << "\t" << keysym << std::endl;
    }
    os << "X11 To Mac" << std::endl;
    for (const auto& [keysym, key] : mX11ToMac) {
        os << keysym << "\t" << key << std::endl;
    }
    os.flags(flags);
}

}  // namespace service_layer

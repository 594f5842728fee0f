#include "remote_control/mac_osx/RemoteControlPeerClient_macosx.h"

#include <cstddef>
#include <list>
#include <string>
#include <utility>

#include "ErrorID.h"
#include "FullLog.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"

namespace service_layer {

namespace {

using PeerDomainGuard = hx::threading::BasicLock<hx::threading::Lockable>;

// The platform modifier word in a key event's low bits.
constexpr uint32_t kModifierWordMask = 0xFFFF;
// The modifiers with which a key types through the layout, dead keys too.
constexpr uint32_t kTypingWord = KeyboardMap_macosx::MOD_SHIFT | KeyboardMap_macosx::MOD_ALT;

// Command, shift, caps lock, option, control, their right-hand keys and fn:
// they type nothing, and a dead key waits across them.
bool IsModifierKey(uint16_t keyCode)
{
    return keyCode >= 0x36 && keyCode <= 0x3F;
}

struct HandleText {
    const varno::Handle& handle;
};

std::ostream& operator<<(std::ostream& os, const HandleText& text)
{
    const std::ios_base::fmtflags flags = os.flags();
    os << std::hex << text.handle.mWord0 << ":" << text.handle.mWord1;
    os.flags(flags);
    return os;
}

}  // namespace

RemoteControlPeerClient_macosx::RemoteControlPeerClient_macosx(bool keyboardDisabled)
    : mKeyboardDisabled(keyboardDisabled)
{
}

RemoteControlPeerClient_macosx::~RemoteControlPeerClient_macosx()
{
    // No call arrives and no signal reaches the peer while it goes; the wait
    // for a slot running on another thread must not hold the domain lock.
    disconnect_all();
    PeerDomainGuard guard(GetDomainLock());
    mRemoteControlling = false;
    CloseGate();
}

int RemoteControlPeerClient_macosx::AllowRemoteControl()
{
    return AllowRemoteControl(varno::Handle());
}

int RemoteControlPeerClient_macosx::AllowRemoteControl(varno::Handle participant)
{
    PeerDomainGuard guard(GetDomainLock());
    if (mRemoteControlAllowed && participant != mAllowedParticipant) {
        InputEvents::ReleaseHeldInput();
    }
    mRemoteControlAllowed = true;
    mAllowedParticipant = participant;
    mRefusedSenders.clear();
    return 0;
}

int RemoteControlPeerClient_macosx::DenyRemoteControl()
{
    PeerDomainGuard guard(GetDomainLock());
    CloseGate();
    return 0;
}

void RemoteControlPeerClient_macosx::CloseGate()
{
    const bool wasOpen = std::exchange(mRemoteControlAllowed, false);
    mAllowedParticipant = varno::Handle();
    mRefusedSenders.clear();
    if (wasOpen) {
        InputEvents::ReleaseHeldInput();
    }
}

void RemoteControlPeerClient_macosx::StartRemoteControling()
{
    std::lock_guard<std::mutex> switching(mSwitchLock);
    {
        PeerDomainGuard guard(GetDomainLock());
        if (mRemoteControlling) {
            return;
        }
        mRemoteControlling = true;
        mHasLastSent = false;
    }
    InputEvents::GetRemoteMouseEvent().connect(this, &RemoteControlPeerClient::SendRemoteControlMouseEvent);
    InputEvents::GetRemoteKeyEvent().connect(this, &RemoteControlPeerClient::SendControlKeyboardEvent);
}

void RemoteControlPeerClient_macosx::StopRemoteControling()
{
    std::lock_guard<std::mutex> switching(mSwitchLock);
    {
        PeerDomainGuard guard(GetDomainLock());
        if (!mRemoteControlling) {
            return;
        }
        ReleaseAtPartner();
        mDeadKeyState = 0;
        // A slot already under way sends nothing more from here on.
        mRemoteControlling = false;
    }
    InputEvents::GetRemoteMouseEvent().disconnect(this, &RemoteControlPeerClient::SendRemoteControlMouseEvent);
    InputEvents::GetRemoteKeyEvent().disconnect(this, &RemoteControlPeerClient::SendControlKeyboardEvent);
}

void RemoteControlPeerClient_macosx::SendRemoteControlMouseEvent(varno::Handle, InputEvents::MODIFIERS modifiers,
                                                                 short wheel, hx::Point point)
{
    PeerDomainGuard guard(GetDomainLock());
    if (!mRemoteControlling) {
        return;
    }
    if (mHasLastSent && modifiers == mLastModifiers && wheel == mLastWheel && point.x == mLastPos.x &&
        point.y == mLastPos.y) {
        return;
    }
    // Without a partner the call goes nowhere; the values count as sent.
    mMouseCall.Update(-1, mOwnHandle, modifiers, point, wheel);
    mLastModifiers = modifiers;
    mLastWheel = wheel;
    mLastPos = point;
    mHasLastSent = true;
    // An up bit wins over the down bit of the same button.
    const uint32_t up = (modifiers & InputEvents::rfbMouseUpFlags) << 4;
    mHeldButtons = static_cast<InputEvents::MODIFIERS>(((mHeldButtons | modifiers) & InputEvents::rfbMouseDownFlags) &
                                                       ~up);
}

void RemoteControlPeerClient_macosx::SendControlKeyboardEvent(varno::Handle, unsigned short keyCode,
                                                              InputEvents::MODIFIERS modifiers, bool)
{
    if ((modifiers & InputEvents::rfbKeyPressed) == 0) {
        PeerDomainGuard guard(GetDomainLock());
        if (mRemoteControlling) {
            ReleaseKeyAtPartner(keyCode);
        }
        return;
    }
    KeyboardMap_macosx& map = *KeyboardMap_macosx::GetDynamicSingletonPtr();
    const bool newLayout = map.FollowLayout();
    KeyboardMap_macosx::MacKey key;
    key.keyCode = keyCode;
    key.modifiers = modifiers & kModifierWordMask;
    key.hasKey = true;

    uint32_t deadKeyState = 0;
    {
        PeerDomainGuard guard(GetDomainLock());
        deadKeyState = newLayout ? 0 : mDeadKeyState;
    }
    std::vector<uint32_t> typedFirst;
    std::vector<HeldKey> sent;
    if (!TypeThroughDeadKeys(map, key, deadKeyState, typedFirst, sent) && !TranslateKey(map, key, sent)) {
        return;
    }
    PeerDomainGuard guard(GetDomainLock());
    mDeadKeyState = deadKeyState;
    if (!mRemoteControlling) {
        return;
    }
    for (const uint32_t character : typedFirst) {
        SendKey(0, true, character);
        SendKey(0, false, character);
    }
    if (!sent.empty()) {
        PressAtPartner(keyCode, sent);
    }
}

bool RemoteControlPeerClient_macosx::TypeThroughDeadKeys(const KeyboardMap_macosx& map,
                                                         const KeyboardMap_macosx::MacKey& key,
                                                         uint32_t& deadKeyState, std::vector<uint32_t>& typedFirst,
                                                         std::vector<HeldKey>& sent)
{
    if (IsModifierKey(key.keyCode)) {
        return false;
    }
    if ((key.modifiers & ~kTypingWord) != 0) {
        // a shortcut ends a dead key's wait
        deadKeyState = 0;
        return false;
    }
    const uint32_t waiting = deadKeyState;
    std::u32string characters;
    if (!map.TypeAfterDeadKeys(key, deadKeyState, characters)) {
        deadKeyState = 0;
        return false;
    }
    if (characters.empty()) {
        // a dead key now waits; a key that types nothing goes as the map has it
        return waiting == 0 && deadKeyState != 0;
    }
    if (waiting == 0) {
        return false;
    }
    typedFirst.assign(characters.begin(), characters.end() - 1);
    sent.push_back({key.keyCode, 0, characters.back()});
    return true;
}

bool RemoteControlPeerClient_macosx::TranslateKey(const KeyboardMap_macosx& map,
                                                  const KeyboardMap_macosx::MacKey& key, std::vector<HeldKey>& sent)
{
    uint32_t character = 0;
    unsigned int keysym = 0;
    const bool hasCharacter = map.LookupUTF(key, character);
    const bool hasKeysym = map.LookupX11(key, keysym);
    std::list<unsigned int> keysyms;
    if (!hasCharacter && !hasKeysym && !map.LookupX11Multi(key, keysyms)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "Did not found a good translation for " << std::hex << "("
                                  << (key.hasKey ? 1 : 0) << ":" << key.keyCode << "," << key.modifiers << ")";
        return false;
    }
    if (hasCharacter || hasKeysym) {
        sent.push_back({key.keyCode, keysym, character});
    } else {
        for (const unsigned int element : keysyms) {
            sent.push_back({key.keyCode, element, kSequenceCharacter});
        }
    }
    return true;
}

void RemoteControlPeerClient_macosx::PressAtPartner(uint16_t keyCode, const std::vector<HeldKey>& sent)
{
    // pressed again without a release between: the key repeats
    ReleaseKeyAtPartner(keyCode);
    for (const HeldKey& held : sent) {
        SendKey(held.keysym, true, held.character);
        mHeldKeys.push_back(held);
    }
}

void RemoteControlPeerClient_macosx::ReleaseKeyAtPartner(uint16_t keyCode)
{
    for (size_t i = mHeldKeys.size(); i-- > 0;) {
        if (mHeldKeys[i].keyCode == keyCode) {
            const HeldKey held = mHeldKeys[i];
            mHeldKeys.erase(mHeldKeys.begin() + static_cast<std::ptrdiff_t>(i));
            SendKey(held.keysym, false, held.character);
        }
    }
}

void RemoteControlPeerClient_macosx::SendKey(unsigned int keysym, bool down, unsigned int character)
{
    mKeyboardCall.Update(-1, mOwnHandle, keysym, down, character, keysym);
}

void RemoteControlPeerClient_macosx::ReleaseAtPartner()
{
    while (!mHeldKeys.empty()) {
        const HeldKey last = mHeldKeys.back();
        mHeldKeys.pop_back();
        SendKey(last.keysym, false, last.character);
    }
    if (mHeldButtons != InputEvents::rfbNone) {
        const auto up = static_cast<InputEvents::MODIFIERS>(mHeldButtons >> 4);
        const short wheel = 0;
        mMouseCall.Update(-1, mOwnHandle, up, mLastPos, wheel);
        mLastModifiers = up;
        mLastWheel = wheel;
        mHeldButtons = InputEvents::rfbNone;
    }
}

void RemoteControlPeerClient_macosx::HandleRcpControlPeerKeyboard(varno::Handle& sender, unsigned int&, bool& down,
                                                                  unsigned int& character, unsigned int& keysymCopy)
{
    PeerDomainGuard guard(GetDomainLock());
    if (!Accepts(sender, "keyboard") || mKeyboardDisabled) {
        return;
    }
    InputEvents::PressKey(keysymCopy, character, down);
}

void RemoteControlPeerClient_macosx::HandleRcpControlPeerMouse(varno::Handle& sender,
                                                               InputEvents::MODIFIERS& modifiers, hx::Point& point,
                                                               short& wheel)
{
    PeerDomainGuard guard(GetDomainLock());
    if (!Accepts(sender, "mouse")) {
        return;
    }
    InputEvents::SetCurrentMousePos(modifiers, point, wheel);
}

bool RemoteControlPeerClient_macosx::Accepts(const varno::Handle& sender, const char* call)
{
    const bool granted = mAllowedParticipant != varno::Handle();
    if (mRemoteControlAllowed && granted && sender == mAllowedParticipant) {
        return true;
    }
    if (mRefusedSenders.size() >= kMaxLoggedSenders || !mRefusedSenders.insert(sender).second) {
        return false;
    }
    const char* reason = !mRemoteControlAllowed ? "remote control is not allowed"
                         : !granted             ? "remote control is allowed for nobody"
                                                : "remote control is allowed for another participant";
    hx::FullLog(hx::LogWarning) << HX_LOG_POS << "remote-control " << call << " call from participant "
                                << HandleText{sender} << " dropped: " << reason << ": "
                                << hx::sl_InsufficientRights;
    return false;
}

void RemoteControlPeerClient_macosx::SetInputFocus(bool) {}

bool RemoteControlPeerClient_macosx::IsRemoteControlAllowed() const
{
    PeerDomainGuard guard(GetDomainLock());
    return mRemoteControlAllowed;
}

bool RemoteControlPeerClient_macosx::IsControlling() const
{
    PeerDomainGuard guard(GetDomainLock());
    return mRemoteControlling;
}

}  // namespace service_layer

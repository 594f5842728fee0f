#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

#include "remote_control/RemoteControlPeerClient.h"
#include "remote_control/mac_osx/KeyboardMap_macosx.h"

namespace service_layer {

// The Mac's remote-control peer, both ends of the channel.
// Controlling: while started, the viewer's remote mouse and key signals
// become the channel's calls; exact repeats of the last mouse call are
// dropped (the first after a start always goes out), and keys are
// translated with the keyboard map, following the user's layout as it
// changes; a dead key of the layout sends nothing and the key after it the
// letter the two compose. A key's release lets go of what its press sent,
// whatever the modifiers are by then (a typist lets go of shift before the
// letter or after it). Stopping first releases, at the
// partner, the keys and buttons this side's viewer holds down there.
// Controlled: received calls are injected only while the gate is open and
// only for the participant this side allowed; the rest is dropped, each
// refused sender logged once while the gate stays as it is. Closing the gate,
// or deleting the peer with the gate open, releases whatever the partner
// holds down here. Nothing a peer sends opens the gate.
// Threads: the signals' slots run on the raising threads, the received calls
// on the domain's delivery thread; the domain lock guards the gate, its
// participant, the controlling switch, the last-sent values and what is held
// at the partner. mSwitchLock serialises Start and Stop, which connect and
// disconnect the signals outside the domain lock (a raising thread holds the
// signal's list while its slot waits for the domain lock).
class RemoteControlPeerClient_macosx : public RemoteControlPeerClient {
public:
    // The character of a keysym sent as one of a sequence of keysyms.
    static constexpr unsigned int kSequenceCharacter = 0xE001;
    // How many refused senders are remembered for their one log line each.
    static constexpr size_t kMaxLoggedSenders = 32;

    explicit RemoteControlPeerClient_macosx(bool keyboardDisabled);
    ~RemoteControlPeerClient_macosx() override;

    // Opens the gate for nobody.
    int AllowRemoteControl() override;
    // Opens the gate for the participant this side granted control; a
    // change of participant first releases what the previous one holds.
    int AllowRemoteControl(varno::Handle participant) override;
    int DenyRemoteControl() override;
    void StartRemoteControling() override;
    void StopRemoteControling() override;

    void SendRemoteControlMouseEvent(varno::Handle user, InputEvents::MODIFIERS modifiers, short wheel,
                                     hx::Point point) override;
    void SendControlKeyboardEvent(varno::Handle user, unsigned short keyCode, InputEvents::MODIFIERS modifiers,
                                  bool pressed) override;
    void HandleRcpControlPeerKeyboard(varno::Handle& sender, unsigned int& keysym, bool& down,
                                      unsigned int& character, unsigned int& keysymCopy) override;
    void HandleRcpControlPeerMouse(varno::Handle& sender, InputEvents::MODIFIERS& modifiers, hx::Point& point,
                                   short& wheel) override;
    void SetInputFocus(bool focus) override;

    // Under the domain lock.
    bool IsRemoteControlAllowed() const;
    bool IsControlling() const;

    // Guarded by the domain lock.
    bool mRemoteControlAllowed = false;
    // The unset handle: allowed for nobody.
    varno::Handle mAllowedParticipant;
    bool mRemoteControlling = false;
    InputEvents::MODIFIERS mLastModifiers = InputEvents::rfbNone;
    short mLastWheel = 0;
    hx::Point mLastPos{0, 0};
    const bool mKeyboardDisabled;

private:
    // A keysym or character this side's viewer pressed at the partner for
    // one of its keys.
    struct HeldKey {
        uint16_t keyCode;
        unsigned int keysym;
        unsigned int character;
    };

    // A key typed through the layout with the dead key waiting before it
    // (deadKeyState): true, with nothing sent, for a dead key that now
    // waits; true, with the characters typed before the key's own, for a
    // key that ends a dead key's wait; false for the rest, which
    // TranslateKey sends.
    static bool TypeThroughDeadKeys(const KeyboardMap_macosx& map, const KeyboardMap_macosx::MacKey& key,
                                    uint32_t& deadKeyState, std::vector<uint32_t>& typedFirst,
                                    std::vector<HeldKey>& sent);
    // The key by the keyboard map: its character and keysym, else its
    // modifiers' and its own keysyms; false, after a log line, for none.
    static bool TranslateKey(const KeyboardMap_macosx& map, const KeyboardMap_macosx::MacKey& key,
                             std::vector<HeldKey>& sent);
    // Under the domain lock: the press of a key, as the keysyms and
    // characters it sends in order.
    void PressAtPartner(uint16_t keyCode, const std::vector<HeldKey>& sent);
    // Under the domain lock: lets go of what the key's press sent, last
    // first; nothing when it sent nothing.
    void ReleaseKeyAtPartner(uint16_t keyCode);
    // Under the domain lock: one keyboard call.
    void SendKey(unsigned int keysym, bool down, unsigned int character);
    // Under the domain lock: releases at the partner what this viewer holds.
    void ReleaseAtPartner();
    // Under the domain lock: the gate lets the sender's calls through; a
    // refusal is logged once per sender.
    bool Accepts(const varno::Handle& sender, const char* call);
    // Under the domain lock: closes the gate and releases what the partner
    // holds here when it was open.
    void CloseGate();

    std::mutex mSwitchLock;
    // Guarded by the domain lock.
    bool mHasLastSent = false;
    // In the order pressed.
    std::vector<HeldKey> mHeldKeys;
    // The layout's dead key waiting for the next key, 0 for none.
    uint32_t mDeadKeyState = 0;
    // The MaskDown bits of the buttons held at the partner.
    InputEvents::MODIFIERS mHeldButtons = InputEvents::rfbNone;
    std::set<varno::Handle> mRefusedSenders;
};

}  // namespace service_layer

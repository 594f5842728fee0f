#pragma once

// A peer class of its own over each peer-channel template: each handler
// records what it receives. Shared by the wire tests and the fuzz target.

#include <cstdint>
#include <vector>

#include "reflection/Handle.h"
#include "RemoteOverlayPeerRMI.h"
#include "replication/SerialDomain.h"
#include "ShowOwnMouseRMI.h"
#include "graphic/Rect.h"
#include "remote_control/InputEvents.h"
#include "remote_control/RemoteControlPeerRMI.h"

namespace service_layer::test {

class ControlPeer : public service_layer::RemoteControlPeerRMI<ControlPeer> {
public:
    struct Key {
        varno::Handle user;
        unsigned int keysym;
        bool down;
        unsigned int character;
        unsigned int keysymCopy;
    };
    struct Mouse {
        varno::Handle user;
        InputEvents::MODIFIERS modifiers;
        hx::Point point;
        short wheel;
    };

    ControlPeer() : RemoteControlPeerRMI(this, DomainProperty{2}, kNoRateLimit) {}
    ~ControlPeer() override { disconnect_all(); }

    void HandleRcpControlPeerKeyboard(varno::Handle& user, unsigned int& keysym, bool& down, unsigned int& character,
                                      unsigned int& keysymCopy)
    {
        mKeys.push_back({user, keysym, down, character, keysymCopy});
    }
    void HandleRcpControlPeerMouse(varno::Handle& user, InputEvents::MODIFIERS& modifiers, hx::Point& point,
                                   short& wheel)
    {
        mMice.push_back({user, modifiers, point, wheel});
    }

    std::vector<Key> mKeys;
    std::vector<Mouse> mMice;
};

class OverlayPeer : public service_layer::RemoteOverlayPeerRMI<OverlayPeer> {
public:
    struct Pointer {
        varno::Handle user;
        InputEvents::MODIFIERS modifiers;
        hx::Point point;
    };

    OverlayPeer() : RemoteOverlayPeerRMI(this, DomainProperty{7}, kNoRateLimit) {}
    ~OverlayPeer() override { disconnect_all(); }

    void HandleRcpOverlayPeerMouse(varno::Handle& user, InputEvents::MODIFIERS& modifiers, hx::Point& point)
    {
        mPointers.push_back({user, modifiers, point});
    }

    std::vector<Pointer> mPointers;
};

class OwnMousePeer : public service_layer::ShowOwnMouseRMI<OwnMousePeer> {
public:
    struct Message {
        uint64_t time;
        varno::Handle first;
        varno::Handle second;
        unsigned char shape;
        hx::Point point;
        InputEvents::MODIFIERS modifiers;
    };

    OwnMousePeer() : ShowOwnMouseRMI(this, DomainProperty{3}, kNoRateLimit) {}
    ~OwnMousePeer() override { disconnect_all(); }

    void HandleRcpShowOwnMouse(uint64_t& time, varno::Handle& first, varno::Handle& second, unsigned char& shape,
                               hx::Point& point, InputEvents::MODIFIERS& modifiers)
    {
        mMessages.push_back({time, first, second, shape, point, modifiers});
    }

    std::vector<Message> mMessages;
};

}  // namespace service_layer::test

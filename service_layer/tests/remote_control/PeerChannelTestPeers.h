#pragma once

// A peer class of its own over each peer-channel template: each handler
// records what it receives; and a log of what a pointer signal raises.
// Shared by the wire tests and the fuzz target.

#include <cstdint>
#include <mutex>
#include <vector>

#include "Delegate.h"

#include "reflection/Handle.h"
#include "pointer/RemoteOverlayPeerRMI.h"
#include "replication/SerialDomain.h"
#include "pointer/ShowOwnMouseRMI.h"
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

// What a pointer signal of the overlay or show-own-mouse channel raised,
// from any thread.
class PointerLog : public hx::delegate::comfort::CallBack {
public:
    struct Pointer {
        varno::Handle handle;
        InputEvents::MODIFIERS modifiers;
        hx::Point point;
        unsigned char shape;
        bool source;
    };

    ~PointerLog() { disconnect_all(); }

    void OnPointer(varno::Handle handle, InputEvents::MODIFIERS modifiers, hx::Point point, unsigned char shape,
                   bool source)
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mPointers.push_back({handle, modifiers, point, shape, source});
    }
    std::vector<Pointer> Pointers() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPointers;
    }
    size_t Count() const
    {
        std::lock_guard<std::mutex> guard(mMutex);
        return mPointers.size();
    }

private:
    mutable std::mutex mMutex;
    std::vector<Pointer> mPointers;
};

}  // namespace service_layer::test

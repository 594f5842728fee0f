#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Lockable.h"
#include "remote_control/InputControlRMI.h"

namespace service::applicationsharing {
// Handed to the input-control object's factories, which do not use it.
class IDesktopSwitching;
}  // namespace service::applicationsharing

namespace service::remote_control {

// The executing side of the input-control object: the remote-control gate,
// the process-wide shared instance and the factory through which a peer has
// an object made at an RPC server. Nothing in this system opens the gate:
// remote control runs through the remote-control peer, which has its own.
// Threads: every operation runs on its caller's thread. The shared-instance
// lock guards gSharedInputControlServer; the gate is written under the
// object's write lock and read atomically; the write lock guards mSelf.
class InputControlServer : public InputControlRMI {
public:
    // How many input-control objects the peers of one RPC server may have
    // made through Create.
    static constexpr int kMaxObjectsPerServer = 16;

    InputControlServer();
    InputControlServer(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    // Closes the gate, clears the show-own-mouse switch and lets go of the
    // self-reference before the interface part goes.
    ~InputControlServer() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }

    // The shared instance, made at the first call; every call before
    // LocalDestroy gives the same object. Any thread.
    static hx::smart_ptr::Ptr<InputControlServer> LocalCreate(
        service::applicationsharing::IDesktopSwitching* switching);
    // Drops the process-wide reference; holders keep their object, and the
    // next LocalCreate makes a new one.
    static void LocalDestroy();
    // A new platform object without name or server; neither argument is used.
    static InputControlServer* CreateServer(service::applicationsharing::IDesktopSwitching* switching, bool flag);
    // The input-control object of that name at the RPC server of the call
    // being handled, else a new one registered there (or, without a server,
    // unregistered) that holds itself until Destroy. Null for a name taken
    // by an object of another class, and for a peer's call once the server
    // holds kMaxObjectsPerServer of them.
    static InputControlRMI* Create(const std::string& name, bool flag);
    // Lets go of the self-reference Create made; nothing without one.
    void Destroy() override;

    // Open and close the gate; always 0.
    virtual int AllowRemoteControl();
    virtual int DenyRemoteControl();
    bool IsRemoteControlAllowed() const { return mRemoteControlAllowed.load(std::memory_order_acquire); }

    void ControlKeyboardRequest(unsigned long long originator, unsigned int key, bool pressed,
                                unsigned int character, unsigned int keysym) override = 0;
    void ControlMouseRequest(unsigned long long originator, service_layer::InputEvents::MODIFIERS modifiers,
                             hx::Point position, short wheel) override = 0;

    // The process-wide reference to the shared instance.
    static hx::smart_ptr::Ptr<InputControlServer> gSharedInputControlServer;

    // Keeps an object made by Create alive between remote calls (not the
    // object model's own hold of the same name in the base).
    hx::smart_ptr::Ptr<InputControlServer> mSelf;
    // True while this side shows its own pointer to the partner; written
    // by the show-own-mouse channel.
    std::atomic<bool> mShowOwnMouse{false};

protected:
    // Whether a request may be carried out: the gate is open. A refusal is
    // logged with its error and its caller.
    bool AcceptsRequest(const char* method) const;

private:
    // Recursive: a thread that holds it may enter again.
    static hx::threading::Lockable& SharedInstanceLock();

    std::atomic<bool> mRemoteControlAllowed{false};
};

}  // namespace service::remote_control

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

#include "graphic/Rect.h"
#include "reflection/TypeInfo.h"
#include "remote_control/InputEvents.h"
#include "rpc/IExternizable.h"
#include "rpc/RPC_Server.h"

namespace service::remote_control {

// The remotely callable face of this machine's input: the vocabulary peers
// see, and the pointer state it records and publishes to its subscribers.
// Its requests are proxy bodies: on an object that stands for a remote one
// they send the call there and do nothing here.
// Threads: every operation runs on its caller's thread. The object's write
// lock guards the recorded pointer state (mMousePos, mMouseShape,
// mModifiers, mLastEventSource); readers take its read lock.
class InputControlRMI : public sl::IExternizable {
public:
    // Full scale of normalised pointer coordinates; the object scales
    // nothing itself.
    static const uint32_t cMouseNormalization;
    // The names of the pointer shapes and of the modifier flags.
    static const std::map<int, std::string>* const cMouseShapeNames;
    static const std::map<int, std::string>* const cModifiers;
    // The unset source and the source of a local pointer.
    static constexpr unsigned long long kNoSource = ~0ull;

    // No name, no RPC server.
    InputControlRMI();
    // Named name and, with a server, registered there.
    InputControlRMI(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    ~InputControlRMI() override;

    static sl::TypeInfo* GetTypeInfoLocation();
    static const sl::TypeInfo* GetStaticTypeInfo();
    const sl::TypeInfo* InitTypeInfo() const override { return GetStaticTypeInfo(); }
    static sl::IExternizable* CreateClass_(const std::string& path, bool autoLifeCycle, uint32_t lifeCycleValue,
                                           uint32_t subscribeRetry);

    // The interface makes nothing: null.
    static InputControlRMI* Create(const std::string& name, bool flag);
    // No effect here; the server releases itself.
    virtual void Destroy();

    // Send the request to the remote object over the bound channel; nothing
    // without an RPC server.
    virtual void ControlKeyboardRequest(unsigned long long originator, unsigned int key, bool pressed,
                                        unsigned int character, unsigned int keysym);
    virtual void ControlMouseRequest(unsigned long long originator, service_layer::InputEvents::MODIFIERS modifiers,
                                     hx::Point position, short wheel);
    // Records the pointer state and publishes it to the subscribers, unless
    // position, shape and modifiers are those recorded: then nothing changes,
    // not even the source. secondId is carried, not kept.
    virtual void MouseEvent(unsigned long long source, unsigned long long secondId, short shape, hx::Point position,
                            service_layer::InputEvents::MODIFIERS modifiers);
    // No effect.
    virtual void KeyboardEvent();

    hx::Point mMousePos{0, 0};
    short mMouseShape = service_layer::InputEvents::NONE;
    service_layer::InputEvents::MODIFIERS mModifiers = service_layer::InputEvents::rfbNone;
    // Never changed here; the show-own-mouse channel compares the two.
    unsigned long long mLocalSource = kNoSource;
    unsigned long long mLastEventSource = kNoSource;
};

}  // namespace service::remote_control

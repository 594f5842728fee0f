#include "remote_control/InputControlServer_unix.h"

#include <cstdint>
#include <utility>

#include "FullLog.h"
#include "reflection/SerializationContext.h"
#include "remote_control/mac_osx/InputEvents_macosx.h"

namespace service::remote_control {

namespace {

// The coordinates the peer channel can carry are all that injection takes
// from a partner: global display pixels of 16 bits.
bool IsInjectablePosition(const hx::Point& position)
{
    return position.x >= INT16_MIN && position.x <= INT16_MAX && position.y >= INT16_MIN && position.y <= INT16_MAX;
}

}  // namespace

InputControlServer_unix::InputControlServer_unix() = default;

InputControlServer_unix::InputControlServer_unix(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name)
    : InputControlServer(std::move(server), name)
{
}

InputControlServer_unix::~InputControlServer_unix() = default;

void InputControlServer_unix::ControlKeyboardRequest(unsigned long long, unsigned int, bool pressed,
                                                     unsigned int character, unsigned int keysym)
{
    if (AcceptsRequest("ControlKeyboardRequest")) {
        service_layer::InputEvents::PressKey(keysym, character, pressed);
    }
}

void InputControlServer_unix::ControlMouseRequest(unsigned long long, service_layer::InputEvents::MODIFIERS modifiers,
                                                  hx::Point position, short wheel)
{
    if (!AcceptsRequest("ControlMouseRequest")) {
        return;
    }
    if (!IsInjectablePosition(position)) {
        hx::FullLog(hx::LogError) << HX_LOG_POS << "ControlMouseRequest from channel "
                                  << sl::SerializationContext::GetSender() << " dropped: position " << position
                                  << " lies outside the desktop: " << hx::hx_WrongParameter;
        return;
    }
    service_layer::InputEvents::SetCurrentMousePos(modifiers, position, wheel);
}

}  // namespace service::remote_control

#pragma once

#include <string>

#include "remote_control/InputControlServer.h"

namespace service::remote_control {

// The platform object: carries the requests out through the input
// injection while the gate is open; a request arriving with the gate
// closed, or with a position outside the coordinates injection takes, is
// dropped with one log line.
// Threads: the caller's; the injection serialises its own events.
class InputControlServer_unix : public InputControlServer {
public:
    InputControlServer_unix();
    InputControlServer_unix(hx::smart_ptr::Ptr<sl::RPC_Server> server, const std::string& name);
    ~InputControlServer_unix() override;

    // Presses keysym with character (the fifth and fourth arguments) when
    // pressed; originator and key are not used.
    void ControlKeyboardRequest(unsigned long long originator, unsigned int key, bool pressed,
                                unsigned int character, unsigned int keysym) override;
    // The button transitions at position; originator is not used.
    void ControlMouseRequest(unsigned long long originator, service_layer::InputEvents::MODIFIERS modifiers,
                             hx::Point position, short wheel) override;
};

}  // namespace service::remote_control

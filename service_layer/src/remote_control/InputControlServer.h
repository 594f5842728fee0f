#pragma once

namespace service::remote_control {

// The input-control object of remote control. The service layer's shutdown
// needs only its process-wide release; the remote-control service adds the
// object itself.
class InputControlServer {
public:
    // Releases the shared object, if one was made; any thread.
    static void LocalDestroy();
};

}  // namespace service::remote_control

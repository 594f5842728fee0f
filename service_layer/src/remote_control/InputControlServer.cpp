#include "remote_control/InputControlServer.h"

namespace service::remote_control {

// Nothing is shared until the remote-control service makes its object.
void InputControlServer::LocalDestroy() {}

}  // namespace service::remote_control

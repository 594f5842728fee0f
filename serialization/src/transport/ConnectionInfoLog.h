#pragma once

#include "FullLog.h"

namespace sl {

// One line of the connection detection's own log, at the profile level and
// tagged so that its lines can be picked out; positioned at its caller.
class ConnectionInfoLog : public hx::FullLog {
public:
    explicit ConnectionInfoLog(const char* file = __builtin_FILE(), int line = __builtin_LINE())
        : hx::FullLog(hx::LogProfile)
    {
        *this << hx::LogPosition(file, line) << "[ConnectionInfoLog] ";
    }
};

}  // namespace sl

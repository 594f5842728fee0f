#pragma once

#include <string>

namespace platform {

// The user's home folder, as the system's NSHomeDirectory gives it: $HOME
// when it is an absolute path, else the home that the user database
// (getpwuid_r) names for the process's user when that is an absolute path;
// "" when neither is, so that nothing of the user's lands at the root or
// below whatever folder the process works in. Any thread.
std::string NSHomeDirectory();

}  // namespace platform

#pragma once

#include <string>

// The login sessions of the machine and the desktop the user works on, as
// the base library asks for them. This platform has one session, 0, always
// active and receiving input, and one desktop, "Workspace1"; tests set
// other answers to take the paths of a process outside its start session.
// Any thread: one lock guards the state.
namespace platform {

struct SessionState {
    // The session the process was started in; -1 for none.
    int startSession = 0;
    // Whether the start session is active (other sessions count as active).
    bool startSessionActive = true;
    int currentInputSession = 0;
    std::string desktopName = "Workspace1";
};

int StartSession();
bool IsSessionActive(int session);
int CurrentInputSession();
std::string CurrentDesktopName();

// Test hooks.
void SetSessions(const SessionState& state);
SessionState GetSessions();
void ResetSessions();

}  // namespace platform

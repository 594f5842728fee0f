#include "Sessions.h"

#include <mutex>

namespace platform {

namespace {

std::mutex& SessionLock()
{
    static std::mutex lock;
    return lock;
}

SessionState& State()
{
    static SessionState state;
    return state;
}

}  // namespace

int StartSession()
{
    std::lock_guard<std::mutex> guard(SessionLock());
    return State().startSession;
}

bool IsSessionActive(int session)
{
    std::lock_guard<std::mutex> guard(SessionLock());
    return session != State().startSession || State().startSessionActive;
}

int CurrentInputSession()
{
    std::lock_guard<std::mutex> guard(SessionLock());
    return State().currentInputSession;
}

std::string CurrentDesktopName()
{
    std::lock_guard<std::mutex> guard(SessionLock());
    return State().desktopName;
}

void SetSessions(const SessionState& state)
{
    std::lock_guard<std::mutex> guard(SessionLock());
    State() = state;
}

SessionState GetSessions()
{
    std::lock_guard<std::mutex> guard(SessionLock());
    return State();
}

void ResetSessions()
{
    SetSessions(SessionState{});
}

}  // namespace platform

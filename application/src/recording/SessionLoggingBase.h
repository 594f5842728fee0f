#pragma once

#include <cstdint>
#include <string>

#include "ErrorID.h"
#include "Lockable.h"
#include "facade/UserInformation.h"
#include "io/Path.h"

namespace al {

// What a session logger is told: the local user entering, file transfers,
// user activities, XML input, finished recordings, the session comment and
// the end of the log. Any thread may call the events; each logger says how
// it serialises them. The lock is the one a proxy takes around the events
// it forwards.
class SessionLoggingBase {
public:
    enum ACTIVITY : int32_t {
        START_SHOW = 0,
        STOP_SHOW = 1,
        START_REMOTE_CONTROLLED = 2,
        STOP_REMOTE_CONTROLLED = 3,
        START_REMOTE_CONTROLLING = 4,
        STOP_REMOTE_CONTROLLING = 5,
        ENTERS_SESSION = 6,
        LEAVES_SESSION = 7,
        ENTER_SERVICE = 9,
        ENTER_SUBSERVICE = 10,
        LEAVE_SERVICE = 11,
        LEAVE_SUBSERVICE = 12,
        // What a text that names no activity gives.
        NO_ACTIVITY = 13,
    };

    SessionLoggingBase() = default;
    virtual ~SessionLoggingBase() = default;
    SessionLoggingBase(const SessionLoggingBase&) = delete;
    SessionLoggingBase& operator=(const SessionLoggingBase&) = delete;

    // The activity named exactly (case and whole text) by text;
    // NO_ACTIVITY when none is.
    static ACTIVITY ActivityString2Enum(const std::string& text);

    virtual void StartSessionLog(const char* text, const varno::UserInformation& user) = 0;
    virtual void AddSentFileTransfer(const char* first, const char* second, const hx::io::Path& file,
                                     unsigned int number, int32_t size, hx::ErrorID error) = 0;
    virtual void AddRecFileTransfer(const char* first, const char* second, const hx::io::Path& file,
                                    unsigned int number, int32_t size, hx::ErrorID error) = 0;
    virtual void AddUserActivity(const varno::UserInformation& user, int32_t time, ACTIVITY activity) = 0;
    virtual void AddXmlInput(const std::string& xml) = 0;
    virtual void AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, int32_t first, int32_t second,
                                  int32_t third, unsigned int number, const std::string& text) = 0;
    // The second text is the session comment.
    virtual void AddSessionDescription(const char* first, const char* comment, int number) = 0;
    // 0 for success.
    virtual hx::ErrorID StopSessionLog(unsigned int first, unsigned int second) = 0;

    hx::threading::Lockable& GetLoggerLock() const { return mLoggerLock; }

private:
    mutable hx::threading::Lockable mLoggerLock;
};

}  // namespace al

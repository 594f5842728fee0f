#pragma once

#include <set>

#include "SessionLoggingBase.h"

namespace al {

// A logger that hands every event on to the loggers registered with it, in
// ascending order of their addresses. The loggers are not owned.
// Any thread; the proxy's lock (GetLoggerLock) guards the set and is held
// while an event is forwarded, so events reach the loggers one at a time.
// An event goes to the loggers registered when it began, so a logger may
// remove itself from inside an event.
class SessionLoggingProxy : public SessionLoggingBase {
public:
    SessionLoggingProxy() = default;
    ~SessionLoggingProxy() override;

    // A logger present already stays once.
    void AddSessionLogger(SessionLoggingBase* logger);
    // An absent logger is ignored.
    void RemoveSessionLogger(SessionLoggingBase* logger);

    void StartSessionLog(const char* text, const varno::UserInformation& user) override;
    void AddSentFileTransfer(const char* first, const char* second, const hx::io::Path& file, unsigned int number,
                             int32_t size, hx::ErrorID error) override;
    void AddRecFileTransfer(const char* first, const char* second, const hx::io::Path& file, unsigned int number,
                            int32_t size, hx::ErrorID error) override;
    void AddUserActivity(const varno::UserInformation& user, int32_t time, ACTIVITY activity) override;
    void AddXmlInput(const std::string& xml) override;
    void AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, int32_t first, int32_t second,
                          int32_t third, unsigned int number, const std::string& text) override;
    void AddSessionDescription(const char* first, const char* comment, int number) override;
    // The last non-zero result of a logger; 0 when all gave 0 or there is
    // none.
    hx::ErrorID StopSessionLog(unsigned int first, unsigned int second) override;

private:
    template <class Event>
    void Forward(Event event);

    std::set<SessionLoggingBase*> mLoggers;
};

}  // namespace al

#include "SessionLoggingProxy.h"

#include <vector>

namespace al {

SessionLoggingProxy::~SessionLoggingProxy()
{
    hx::threading::BasicLock<> guard(GetLoggerLock());
    mLoggers.clear();
}

void SessionLoggingProxy::AddSessionLogger(SessionLoggingBase* logger)
{
    hx::threading::BasicLock<> guard(GetLoggerLock());
    mLoggers.insert(logger);
}

void SessionLoggingProxy::RemoveSessionLogger(SessionLoggingBase* logger)
{
    hx::threading::BasicLock<> guard(GetLoggerLock());
    mLoggers.erase(logger);
}

template <class Event>
void SessionLoggingProxy::Forward(Event event)
{
    hx::threading::BasicLock<> guard(GetLoggerLock());
    const std::vector<SessionLoggingBase*> loggers(mLoggers.begin(), mLoggers.end());
    for (SessionLoggingBase* logger : loggers) {
        event(*logger);
    }
}

void SessionLoggingProxy::StartSessionLog(const char* text, const varno::UserInformation& user)
{
    Forward([&](SessionLoggingBase& logger) { logger.StartSessionLog(text, user); });
}

void SessionLoggingProxy::AddSentFileTransfer(const char* first, const char* second, const hx::io::Path& file,
                                              unsigned int number, int32_t size, hx::ErrorID error)
{
    Forward([&](SessionLoggingBase& logger) { logger.AddSentFileTransfer(first, second, file, number, size, error); });
}

void SessionLoggingProxy::AddRecFileTransfer(const char* first, const char* second, const hx::io::Path& file,
                                             unsigned int number, int32_t size, hx::ErrorID error)
{
    Forward([&](SessionLoggingBase& logger) { logger.AddRecFileTransfer(first, second, file, number, size, error); });
}

void SessionLoggingProxy::AddUserActivity(const varno::UserInformation& user, int32_t time, ACTIVITY activity)
{
    Forward([&](SessionLoggingBase& logger) { logger.AddUserActivity(user, time, activity); });
}

void SessionLoggingProxy::AddXmlInput(const std::string& xml)
{
    Forward([&](SessionLoggingBase& logger) { logger.AddXmlInput(xml); });
}

void SessionLoggingProxy::AddRecordedMovie(const hx::io::Path& movie, const hx::io::Path& page, int32_t first,
                                           int32_t second, int32_t third, unsigned int number,
                                           const std::string& text)
{
    Forward([&](SessionLoggingBase& logger) {
        logger.AddRecordedMovie(movie, page, first, second, third, number, text);
    });
}

void SessionLoggingProxy::AddSessionDescription(const char* first, const char* comment, int number)
{
    Forward([&](SessionLoggingBase& logger) { logger.AddSessionDescription(first, comment, number); });
}

hx::ErrorID SessionLoggingProxy::StopSessionLog(unsigned int first, unsigned int second)
{
    hx::ErrorID result = hx::NoError;
    Forward([&](SessionLoggingBase& logger) {
        if (const hx::ErrorID error = logger.StopSessionLog(first, second)) {
            result = error;
        }
    });
    return result;
}

}  // namespace al

#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>

namespace hx {

// Levels of log statements; a configured threshold decides which are kept.
enum LogLevel : int {
    LogException = 0,
    LogError = 1,
    LogWarning = 2,
    LogProfile = 4,
    LogInfo = 8,
    LogVerbose = 16,
};

// The name of a level as it heads a log entry ("LogError"); "LogUnknown" for
// values that are not levels.
const char* LogLevelName(int level);

// Receives every finished statement. The default sink writes the entry to
// standard error; the log container installs its own.
using LogSink = void (*)(int level, const std::string& message);

// Installs a sink (null restores the default) and returns the one replaced.
LogSink SetLogSink(LogSink sink);

// One log statement: written like an output stream, handed to the log as one
// entry when the statement ends. Any thread; never fails towards its caller.
class FullLog {
public:
    explicit FullLog(int level);
    ~FullLog();

    FullLog(const FullLog&) = delete;
    FullLog& operator=(const FullLog&) = delete;

    template <class T>
    FullLog& operator<<(const T& value)
    {
        mStream << value;
        return *this;
    }
    FullLog& operator<<(std::ostream& (*manipulator)(std::ostream&))
    {
        manipulator(mStream);
        return *this;
    }
    FullLog& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
    {
        manipulator(mStream);
        return *this;
    }

    std::ostream& stream() { return mStream; }
    int level() const { return mLevel; }

    // Adds delta to the calling thread's indentation depth; a thread's first
    // call starts its depth at delta.
    static void incTab(float delta);

private:
    int mLevel;
    std::ostringstream mStream;
};

// A statement that discards everything written to it.
class EmptyLog {
public:
    explicit EmptyLog(int = LogVerbose) {}
    template <class T>
    EmptyLog& operator<<(const T&)
    {
        return *this;
    }
    EmptyLog& operator<<(std::ostream& (*)(std::ostream&)) { return *this; }
    EmptyLog& operator<<(std::ios_base& (*)(std::ios_base&)) { return *this; }
};

// Writes four blanks for each indentation level of the calling thread.
std::ostream& tab(std::ostream& os);

// The position prefix that library log statements begin with:
// "<source path without extension>: <line>: P-T: $<pid hex>-$<thread> : ".
struct LogPosition {
    const char* file;
    int line;
};
std::ostream& operator<<(std::ostream& os, const LogPosition& position);

}  // namespace hx

#define HX_LOG_POS (::hx::LogPosition{__FILE__, __LINE__})

#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "Lockable.h"

namespace hx {

// Levels of log statements. A level is a threshold position, not a bit: a
// statement passes when its level is at most the configured level.
enum LogLevel : int {
    LogException = 0,
    LogError = 1,
    LogWarning = 2,
    LogProfile = 4,
    LogInfo = 8,
    LogVerbose = 16,
};
using LOGGING_LEVEL = int;

// Destinations of the log container, a bit set.
enum ToDevice : int {
    Log2Debug = 1,
    Log2File = 2,
    Log2Console = 4,
    LogCompress = 8,
    LogAllowHooks = 16,
};

// The name of a level as it heads a log entry ("LogError"); "??" for values
// that are not levels.
const char* LogLevelName(int level);

// Receives every finished statement. The default sink hands it to the log
// container (and drops it while logging is not configured); tests install
// their own to capture statements.
using LogSink = void (*)(int level, const std::string& message);

// Installs a sink (null restores the default) and returns the one replaced.
LogSink SetLogSink(LogSink sink);

// A line of the process's start, said before the log runs (before the
// command line has reached the option parser): kept, the first
// kMaxEarlyLines of them, and written as a statement of its level once the
// command line has configured the log; at once when it already runs or a
// sink is installed. Ending the log (LogExit) drops what is kept. Any thread.
void LogOnceRunning(int level, std::string text);
inline constexpr size_t kMaxEarlyLines = 64;

class commandLineInterface;
class LogContainer;
namespace delegate {
template <class A1, class A2, class R, bool crossThread>
class signal2;
}
// The log-event signal: every queued text, with its level, on the writer
// thread (or queued to a receiver's own thread).
using LogEventSignal = delegate::signal2<LOGGING_LEVEL, const std::string&, void, true>;

// Values of the option "enableLog" and "suppressAssert".
struct LogSettings {
    bool enabled = false;  // "enableLog" was given
    int32_t destinations = Log2Debug;
    int32_t level = LogError;
    std::string fileName;
    std::string userName;
    std::string credential2;
    std::string credential3;
    bool suppressAssert = false;
    // What the option parser read into slots declared secret; hidden in the
    // log file's first line.
    std::vector<std::string> secrets;
};

// One log statement: written like an output stream, delivered to the log as
// one entry when the statement ends (or at flush). Any thread; a statement
// belongs to the thread that made it. Never fails towards its caller and
// leaves errno as it found it.
class FullLog {
public:
    explicit FullLog(int level);
    virtual ~FullLog();

    FullLog(const FullLog&) = delete;
    FullLog& operator=(const FullLog&) = delete;

    template <class T>
    FullLog& operator<<(const T& value)
    {
        if (mStream) {
            *mStream << value;
        }
        return *this;
    }
    FullLog& operator<<(std::ostream& (*manipulator)(std::ostream&))
    {
        if (mStream) {
            manipulator(*mStream);
        }
        return *this;
    }
    FullLog& operator<<(std::ios_base& (*manipulator)(std::ios_base&))
    {
        if (mStream) {
            manipulator(*mStream);
        }
        return *this;
    }

    // Delivers what the statement holds, then the formatted text as an entry
    // of its own at the statement's level.
    FullLog& operator()(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Delivers what the statement holds now and empties it.
    void flush();

    // The statement's text; a statement that nobody will read (filtered out
    // by the threshold) writes into a stream that discards.
    std::ostream& stream();
    int level() const { return mLevel; }

    // Configures logging from the process-wide option parser: declares
    // "suppressAssert" and "enableLog" and applies them. False while the
    // parser has no arguments yet. The last two parameters are not used.
    static bool init(commandLineInterface* options, char* = nullptr, const char* = nullptr);
    // Declares "suppressAssert" and "enableLog" on the parser (once per
    // parser) without configuring anything.
    static void DeclareOptions(commandLineInterface& options);
    // Creates and configures the container from settings that are already
    // read; the part of init behind the option parser.
    static bool Configure(const LogSettings& settings);
    // Ends logging: statements afterwards are dropped. Counters stay.
    static void LogExit();

    static bool IsInitialized() { return gInitialized.load(std::memory_order_acquire); }
    static bool IsToDebug();
    static bool IsToFile();
    static bool IsToConsole();
    static bool IsToZipMemory();
    static int32_t NumberExceptions();
    static int32_t NumberErrors();
    static int32_t NumberWarnings();
    static int32_t NumberProfiles();
    static int32_t NumberInfos();
    static std::string getLogFileName();
    static bool WriteMemoryLog(const std::string& text);
    static LogEventSignal& GetLogEvent();

    // Adds delta to the calling thread's indentation depth; a thread's first
    // call starts its depth at delta.
    static void incTab(float delta);
    // The calling thread's indentation depth (0 for a thread without one).
    static float GetTabDepth();

    // Properties written into every statement header; g_lock guards them.
    static void SetProperty(const std::string& name, const std::string& value);
    static void RemoveProperty(const std::string& name);

    static inline std::atomic<bool> gSuppressAssert{false};
    static inline std::atomic<int> gAssertLogType{LogError};
    // Recursive; guards g_properties and the creation of the log-event signal.
    static threading::Lockable g_lock;
    static std::map<std::string, std::string> g_properties;

private:
    static inline std::atomic<bool> gInitialized{false};

    // Writes the lines LogOnceRunning kept, once the command line has
    // configured the log.
    static void WriteEarlyLines();

    // Declares logging's options on the parser and reads them into settings;
    // false while the parser has no arguments yet. Takes the parser's lock.
    static bool ReadSettings(commandLineInterface* options, LogSettings& settings);

    void Deliver(std::string text);
    bool Passes() const;

    int mLevel;
    int mSavedErrno;
    bool mDelivered = false;  // counted already: later deliveries are not
    std::optional<std::ostringstream> mStream;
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
    EmptyLog& operator()(const char*, ...) { return *this; }
    void flush() {}
    // A signal of the same type as FullLog's that is never emitted.
    static LogEventSignal& GetLogEvent();
};

// The moment logging was configured; -1 before.
extern std::atomic<time_t> pLogStartTime;

// Writes four blanks for every whole indentation level the calling thread
// has begun: a depth of 1.5 gives eight.
std::ostream& tab(std::ostream& os);

// The position prefix that library log statements begin with:
// "<source path without extension>: <line>: P-T: $<pid hex>-$<thread> : ";
// a statement of a member function names its object before the last " : "
// (", this: $<address hex>").
struct LogPosition {
    LogPosition(const char* f, int l, const void* o = nullptr) : file(f), line(l), object(o) {}
    const char* file;
    int line;
    const void* object;
};
std::ostream& operator<<(std::ostream& os, const LogPosition& position);

namespace detail {
// How deeply the calling thread is inside the delivery of a statement; a
// statement made while it is not 0 is dropped.
int& InsideLog();
}  // namespace detail

}  // namespace hx

#define HX_LOG_POS (::hx::LogPosition{__FILE__, __LINE__})

#include "FullLog.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <mutex>
#include <shared_mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "Manager.h"
#include "Signal.h"
#include "command_line/CommandLineInterface.h"
#include "io/Path.h"
#include "log/LogContainer.h"

namespace hx {

std::atomic<time_t> pLogStartTime{-1};
threading::Lockable FullLog::g_lock;
std::map<std::string, std::string> FullLog::g_properties;

namespace {

// The default sink: the installed container, counted.
void ContainerSink(int level, const std::string& message);

std::atomic<LogSink> gSink{&ContainerSink};

// The installed container. Statements hold gContainerLock shared while they
// use it; installing and removing hold it exclusively, so a container is
// deleted only when no statement is inside it.
std::shared_mutex gContainerLock;
LogContainer* gContainer = nullptr;
// The installed container's level, read without the lock so that a
// filtered statement costs no more than a comparison; INT_MIN drops all.
std::atomic<int> gThreshold{INT_MIN};
std::atomic<bool> gHasProperties{false};
// Held while a statement configures logging. Never destroyed (its
// destructor is trivial): statements come until the process ends.
std::mutex gConfigureLock;
std::atomic<LogEventSignal*> gLogEvent{nullptr};
// The start's lines until the log runs. Never destroyed, as gConfigureLock.
std::mutex gEarlyLock;
std::vector<std::pair<int, std::string>>* gEarlyLines = new std::vector<std::pair<int, std::string>>;  // gEarlyLock

// Shared hold on the installed container for the time of one use.
class ContainerRef {
public:
    ContainerRef() : mLock(gContainerLock), mContainer(gContainer) {}
    LogContainer* operator->() const { return mContainer; }
    explicit operator bool() const { return mContainer != nullptr; }

private:
    std::shared_lock<std::shared_mutex> mLock;
    LogContainer* mContainer;
};

void ContainerSink(int level, const std::string& message)
{
    if (ContainerRef container{}) {
        container->Print(level, message);
    }
}

bool CustomSink()
{
    return gSink.load(std::memory_order_relaxed) != &ContainerSink;
}

// The count a header shows: the statements of the level so far; informative
// levels share one count; -1 for a value that is not a level.
int32_t HeaderCount(int level)
{
    auto& counts = LogContainer::countLogEvents;
    switch (level) {
    case LogException:
    case LogError:
    case LogWarning:
    case LogProfile: return counts[static_cast<size_t>(level)].load();
    case LogInfo:
    case LogVerbose: return counts[LogInfo].load() + counts[LogVerbose].load();
    default: return -1;
    }
}

// The calling thread's indentation depth. Per thread rather than per thread
// id: a new thread that is given an ended thread's id starts at 0.
float& TabDepth()
{
    thread_local float depth = 0.0f;
    return depth;
}

// Where statements that nobody will read write to.
std::ostream& DiscardingStream()
{
    thread_local std::ostream discard(nullptr);
    discard.clear(std::ios_base::badbit);
    return discard;
}

void WriteProperties(std::ostream& os)
{
    threading::BasicLock<> guard(FullLog::g_lock);
    bool first = true;
    for (const auto& [name, value] : FullLog::g_properties) {
        os << (first ? "" : ",") << '"' << name << "\"=\"" << value << '"';
        first = false;
    }
    if (!first) {
        os << ":";
    }
}

// Replaces the installed container; the old one is returned for deletion
// outside the lock (deleting it waits for its writer thread).
LogContainer* Install(LogContainer* container)
{
    std::unique_lock<std::shared_mutex> guard(gContainerLock);
    LogContainer* old = gContainer;
    gContainer = container;
    gThreshold.store(container ? container->GetLevel() : INT_MIN);
    return old;
}

}  // namespace

namespace detail {

int& InsideLog()
{
    thread_local int depth = 0;
    return depth;
}

void OnContainerLevel(const LogContainer* container, int level)
{
    std::shared_lock<std::shared_mutex> guard(gContainerLock);
    if (gContainer == container) {
        gThreshold.store(level);
    }
}

LogEventSignal* CreatedLogEvent()
{
    return gLogEvent.load(std::memory_order_acquire);
}

}  // namespace detail

const char* LogLevelName(int level)
{
    switch (level) {
    case LogException: return "LogException";
    case LogError: return "LogError";
    case LogWarning: return "LogWarning";
    case LogProfile: return "LogProfile";
    case LogInfo: return "LogInfo";
    case LogVerbose: return "LogVerbose";
    default: return "??";
    }
}

LogSink SetLogSink(LogSink sink)
{
    return gSink.exchange(sink ? sink : &ContainerSink);
}

// The start's lines, once the log runs as the process's command line asks;
// the counts are of what was said while it ran, so they are not counted.
void FullLog::WriteEarlyLines()
{
    std::vector<std::pair<int, std::string>> early;
    {
        std::lock_guard<std::mutex> guard(gEarlyLock);
        early.swap(*gEarlyLines);
    }
    for (auto& [level, text] : early) {
        FullLog statement(level);
        statement.mDelivered = true;
        statement << text;
    }
}

namespace {

void DropEarlyLines()
{
    std::lock_guard<std::mutex> guard(gEarlyLock);
    gEarlyLines->clear();
}

}  // namespace

void LogOnceRunning(int level, std::string text)
{
    {
        // Checked under the lock that the log's start takes its lines under:
        // a line is either kept before they are taken or written after.
        std::lock_guard<std::mutex> guard(gEarlyLock);
        if (!FullLog::IsInitialized() && !CustomSink()) {
            if (gEarlyLines->size() < kMaxEarlyLines) {
                gEarlyLines->emplace_back(level, std::move(text));
            }
            return;
        }
    }
    FullLog(level) << text;
}

FullLog::FullLog(int level) : mLevel(level), mSavedErrno(errno)
{
    // The first statement configures logging. A statement of another thread
    // waits until that is done (the timer thread's profile can come first
    // at the start), else it would be dropped; the configuring thread's own
    // statements are not configured again. The options are read before the
    // wait: the parser reports under its lock, which a waiting statement may
    // hold.
    thread_local bool configuring = false;
    if (!configuring && IsManagerInitialized() && !IsInitialized()) {
        configuring = true;
        LogSettings settings;
        if (ReadSettings(commandLineInterface::GlobalInstance(nullptr, 0, nullptr), settings)) {
            std::lock_guard<std::mutex> guard(gConfigureLock);
            if (!IsInitialized() && Configure(settings)) {
                WriteEarlyLines();
            }
        }
        configuring = false;
    }
    const bool initialized = IsInitialized();
    if (CustomSink() || (initialized && Passes())) {
        mStream.emplace();
        if (initialized) {
            if (gHasProperties.load(std::memory_order_relaxed)) {
                WriteProperties(*mStream);
            }
            *mStream << LogLevelName(level) << ":" << HeaderCount(level) << ": ";
        }
    }
    // Starting logging may have set errno; the caller's statement may report it.
    errno = mSavedErrno;
}

FullLog::~FullLog()
{
    int& inside = detail::InsideLog();
    if (++inside == 1 && mStream && (!mDelivered || !mStream->view().empty())) {
        Deliver(std::move(*mStream).str());
    }
    --inside;
    errno = mSavedErrno;
}

bool FullLog::Passes() const
{
    return mLevel <= gThreshold.load(std::memory_order_relaxed);
}

void FullLog::Deliver(std::string text)
{
    const bool count = !mDelivered;
    mDelivered = true;
    const LogSink sink = gSink.load(std::memory_order_acquire);
    if (sink != &ContainerSink) {
        sink(mLevel, text);
        return;
    }
    ContainerRef container;
    if (!container) {
        return;
    }
    if (count) {
        container->Print(mLevel, std::move(text));
    } else {
        container->PrintUncounted(mLevel, std::move(text));
    }
}

void FullLog::flush()
{
    int& inside = detail::InsideLog();
    if (++inside == 1 && mStream) {
        std::string text = mStream->str();
        mStream->str(std::string());
        Deliver(std::move(text));
    }
    --inside;
}

FullLog& FullLog::operator()(const char* format, ...)
{
    int& inside = detail::InsideLog();
    if (++inside == 1 && mStream && format) {
        std::string held = mStream->str();
        mStream->str(std::string());
        Deliver(std::move(held));
        va_list args;
        va_start(args, format);
        std::string text = FormatLogText(format, args);
        va_end(args);
        // The formatted text is the same statement: it is not counted again.
        Deliver(std::move(text));
    }
    --inside;
    errno = mSavedErrno;
    return *this;
}

std::ostream& FullLog::stream()
{
    return mStream ? static_cast<std::ostream&>(*mStream) : DiscardingStream();
}

bool FullLog::Configure(const LogSettings& settings)
{
    pLogStartTime.store(::time(nullptr));
    auto* container = new LogContainer(Log2Debug, LogError, nullptr, false);
    container->SetCommandLine(RedactedCommandLine(GetArgc(), GetArgv(), settings.secrets));
    gSuppressAssert.store(settings.suppressAssert);
    if (settings.enabled) {
        if (!settings.fileName.empty()) {
            io::CreatePath(settings.fileName, true);
        }
        container->SetFile(settings.fileName, settings.userName, settings.credential2, settings.credential3,
                           false);
        container->SetMode(settings.destinations);
        container->SetLevel(settings.level);
    }
    delete Install(container);
    gInitialized.store(true, std::memory_order_release);
    return true;
}

void FullLog::LogExit()
{
    // a start that ends before its log ran takes its lines with it
    DropEarlyLines();
    if (!gInitialized.exchange(false)) {
        return;
    }
    delete Install(nullptr);
}

bool FullLog::IsToDebug()
{
    ContainerRef container;
    return container && container->IsToDebug();
}

bool FullLog::IsToFile()
{
    ContainerRef container;
    return container && container->IsFileOpen();
}

bool FullLog::IsToConsole()
{
    ContainerRef container;
    return container && container->IsToConsole();
}

bool FullLog::IsToZipMemory()
{
    ContainerRef container;
    return container && container->IsToZipMemory();
}

int32_t FullLog::NumberExceptions()
{
    return IsInitialized() ? LogContainer::countLogEvents[LogException].load() : 0;
}

int32_t FullLog::NumberErrors()
{
    return IsInitialized() ? LogContainer::countLogEvents[LogError].load() : 0;
}

int32_t FullLog::NumberWarnings()
{
    return IsInitialized() ? LogContainer::countLogEvents[LogWarning].load() : 0;
}

int32_t FullLog::NumberProfiles()
{
    return IsInitialized() ? LogContainer::countLogEvents[LogProfile].load() : 0;
}

int32_t FullLog::NumberInfos()
{
    return IsInitialized() ? HeaderCount(LogInfo) : 0;
}

std::string FullLog::getLogFileName()
{
    return IsInitialized() ? GetProcessLogFileName() : std::string();
}

bool FullLog::WriteMemoryLog(const std::string&)
{
    return false;
}

LogEventSignal& FullLog::GetLogEvent()
{
    if (LogEventSignal* signal = gLogEvent.load(std::memory_order_acquire)) {
        return *signal;
    }
    threading::BasicLock<> guard(g_lock);
    if (!gLogEvent.load(std::memory_order_relaxed)) {
        // Lives as long as the process: the writer may emit it until the end.
        gLogEvent.store(new LogEventSignal, std::memory_order_release);
    }
    return *gLogEvent.load(std::memory_order_relaxed);
}

LogEventSignal& EmptyLog::GetLogEvent()
{
    static LogEventSignal* never = new LogEventSignal;
    return *never;
}

void FullLog::incTab(float delta)
{
    TabDepth() += delta;
}

float FullLog::GetTabDepth()
{
    return TabDepth();
}

void FullLog::SetProperty(const std::string& name, const std::string& value)
{
    threading::BasicLock<> guard(g_lock);
    g_properties[name] = value;
    gHasProperties.store(true);
}

void FullLog::RemoveProperty(const std::string& name)
{
    threading::BasicLock<> guard(g_lock);
    g_properties.erase(name);
    gHasProperties.store(!g_properties.empty());
}

std::ostream& properties(std::ostream& os)
{
    WriteProperties(os);
    return os;
}

std::ostream& tab(std::ostream& os)
{
    const float depth = FullLog::GetTabDepth();
    for (int k = 0; static_cast<float>(k) < depth; ++k) {
        os << "    ";
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const LogPosition& position)
{
    std::string_view path(position.file ? position.file : "");
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        path = path.substr(0, dot);
    }
    auto flags = os.flags();
    os << path << ": " << std::dec << position.line << ": P-T: $" << std::hex
       << static_cast<unsigned long>(getpid()) << "-$"
       << reinterpret_cast<const void*>(pthread_self());
    if (position.object) {
        os << ", this: $" << position.object;
    }
    os << " : ";
    os.flags(flags);
    return os;
}

}  // namespace hx

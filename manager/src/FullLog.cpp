#include "FullLog.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

namespace hx {

namespace {

std::atomic<uint32_t> gEventCount{0};

void DefaultSink(int level, const std::string& message)
{
    // Until the log container is configured only problems reach the console.
    if (level > LogWarning) {
        return;
    }
    std::string entry = std::string(LogLevelName(level)) + ":" +
                        std::to_string(gEventCount.fetch_add(1, std::memory_order_relaxed) + 1) + ": " +
                        message;
    if (entry.empty() || entry.back() != '\n') {
        entry += '\n';
    }
    std::fwrite(entry.data(), 1, entry.size(), stderr);
}

std::atomic<LogSink> gSink{&DefaultSink};

// Indentation per thread, guarded by its own lock.
std::mutex& TabLock()
{
    static std::mutex lock;
    return lock;
}
std::map<std::thread::id, float>& TabDepths()
{
    static std::map<std::thread::id, float> depths;
    return depths;
}

}  // namespace

const char* LogLevelName(int level)
{
    switch (level) {
    case LogException: return "LogException";
    case LogError: return "LogError";
    case LogWarning: return "LogWarning";
    case LogProfile: return "LogProfile";
    case LogInfo: return "LogInfo";
    case LogVerbose: return "LogVerbose";
    default: return "LogUnknown";
    }
}

LogSink SetLogSink(LogSink sink)
{
    return gSink.exchange(sink ? sink : &DefaultSink);
}

FullLog::FullLog(int level) : mLevel(level) {}

FullLog::~FullLog()
{
    gSink.load()(mLevel, mStream.str());
}

void FullLog::incTab(float delta)
{
    std::lock_guard<std::mutex> guard(TabLock());
    auto [it, inserted] = TabDepths().try_emplace(std::this_thread::get_id(), delta);
    if (!inserted) {
        it->second += delta;
    }
}

std::ostream& tab(std::ostream& os)
{
    int levels = 0;
    {
        std::lock_guard<std::mutex> guard(TabLock());
        auto it = TabDepths().find(std::this_thread::get_id());
        if (it != TabDepths().end() && it->second > 0) {
            levels = static_cast<int>(it->second);
        }
    }
    for (int i = 0; i < levels; ++i) {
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
       << reinterpret_cast<const void*>(pthread_self()) << " : ";
    os.flags(flags);
    return os;
}

}  // namespace hx

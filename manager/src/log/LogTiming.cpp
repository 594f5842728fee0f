#include "log/LogTiming.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "FullLog.h"
#include "TextHelpers.h"
#include "time/Time.h"

namespace hx {

namespace {

using Samples = std::vector<std::pair<uint64_t, std::string>>;

std::mutex& TimingLock()
{
    static std::mutex lock;
    return lock;
}

// gLogTiming: guarded by TimingLock.
std::map<std::string, Samples>& LogTiming()
{
    static std::map<std::string, Samples> timing;
    return timing;
}

}  // namespace

void AddTimingSample(const std::string& name, const std::string& label)
{
    std::lock_guard<std::mutex> guard(TimingLock());
    // Read under the lock, so that samples are stored in the order of their times.
    LogTiming()[name].emplace_back(time::time_qs(), label);
}

std::ostream& DumpTiming(std::ostream& os, const std::string& name)
{
    std::lock_guard<std::mutex> guard(TimingLock());
    auto it = LogTiming().find(name);
    if (it == LogTiming().end() || it->second.empty()) {
        return os << "no timing dump for \"" << name << "\" available yet!\n";
    }
    os << "dump delta timing for \"" << name << "\", delta + absolute values:\n" << inct;
    const Samples& samples = it->second;
    uint64_t previous = samples.front().first;
    for (const auto& [at, label] : samples) {
        os << tab;
        dumpFormatedInt(os, static_cast<uint32_t>(at - previous)) << " qs, ";
        dumpFormatedInt(os, static_cast<uint32_t>(at - samples.front().first)) << "qs at \"" << label << "\"\n";
        previous = at;
    }
    return os << dect;
}

void ResetTiming(const std::string& name)
{
    std::lock_guard<std::mutex> guard(TimingLock());
    LogTiming().erase(name);
}

size_t TimingSampleCount(const std::string& name)
{
    std::lock_guard<std::mutex> guard(TimingLock());
    auto it = LogTiming().find(name);
    return it == LogTiming().end() ? 0 : it->second.size();
}

}  // namespace hx

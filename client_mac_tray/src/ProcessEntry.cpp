#include "ProcessEntry.h"

#include <string>

#include "FullLog.h"
#include "system/ResourceLimits.h"

namespace {

constexpr rlim_t kWantedFileLimit = 2000;

int gSavedArgc = 0;
char** gSavedArgv = nullptr;

}  // namespace

extern "C" void SaveArgcArgv(int argc, char** argv)
{
    gSavedArgc = argc;
    gSavedArgv = argv;
}

extern "C" void PutArgcArgv(int* argc, char*** argv)
{
    *argc = gSavedArgc;
    *argv = gSavedArgv;
}

// The limit's lines are for the log, which does not run yet at the start.
extern "C" int FixFileLimit()
{
    struct rlimit limit {};
    if (platform::GetOpenFileLimit(&limit) != 0) {
        hx::LogOnceRunning(hx::LogWarning, "setrlimit failed!!\n");
        return -1;
    }
    hx::LogOnceRunning(hx::LogInfo, "Current File Limit " + std::to_string(static_cast<long>(limit.rlim_cur)) +
                                        ", Hard limit " + std::to_string(static_cast<long>(limit.rlim_max)) + "\n");
    // an unlimited hard limit is above what is wanted; a current limit above
    // it stays, as lowering it would take descriptors from the process
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWantedFileLimit ? kWantedFileLimit
                                                                                        : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > wanted) {
        wanted = limit.rlim_cur;
    } else if (limit.rlim_cur == RLIM_INFINITY) {
        wanted = RLIM_INFINITY;
    }
    hx::LogOnceRunning(hx::LogInfo, "Trying to level to " + std::to_string(static_cast<int>(wanted)) + "\n");
    limit.rlim_cur = wanted;
    const int result = platform::SetOpenFileLimit(&limit) == 0 ? 0 : -1;
    if (result != 0) {
        hx::LogOnceRunning(hx::LogWarning, "setrlimit failed!!\n");
    }
    return result;
}

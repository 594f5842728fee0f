#include "ProcessEntry.h"

#include <cstdio>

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

extern "C" int FixFileLimit()
{
    struct rlimit limit {};
    if (platform::GetOpenFileLimit(&limit) != 0) {
        std::printf("setrlimit failed!!\n");
        return -1;
    }
    std::printf("Current File Limit %ld, Hard limit %ld\n", static_cast<long>(limit.rlim_cur),
                static_cast<long>(limit.rlim_max));
    // an unlimited hard limit is above what is wanted; a current limit above
    // it stays, as lowering it would take descriptors from the process
    rlim_t wanted = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > kWantedFileLimit ? kWantedFileLimit
                                                                                        : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > wanted) {
        wanted = limit.rlim_cur;
    } else if (limit.rlim_cur == RLIM_INFINITY) {
        wanted = RLIM_INFINITY;
    }
    std::printf("Trying to level to %d\n", static_cast<int>(wanted));
    limit.rlim_cur = wanted;
    const int result = platform::SetOpenFileLimit(&limit) == 0 ? 0 : -1;
    if (result != 0) {
        std::printf("setrlimit failed!!\n");
    }
    std::fflush(stdout);
    return result;
}

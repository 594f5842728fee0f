#include "ResourceLimits.h"

#include <cerrno>
#include <mutex>

namespace platform {

namespace {

struct LimitState {
    std::mutex lock;
    std::optional<struct rlimit> simulated;
    bool setFails = false;
};

LimitState& Limits()
{
    static LimitState state;
    return state;
}

}  // namespace

int GetOpenFileLimit(struct rlimit* limit)
{
    std::lock_guard<std::mutex> guard(Limits().lock);
    if (Limits().simulated) {
        *limit = *Limits().simulated;
        return 0;
    }
    return ::getrlimit(RLIMIT_NOFILE, limit);
}

int SetOpenFileLimit(const struct rlimit* limit)
{
    std::lock_guard<std::mutex> guard(Limits().lock);
    if (Limits().setFails) {
        errno = EPERM;
        return -1;
    }
    if (Limits().simulated) {
        Limits().simulated = *limit;
        return 0;
    }
    return ::setrlimit(RLIMIT_NOFILE, limit);
}

void SimulateOpenFileLimit(std::optional<struct rlimit> limits)
{
    std::lock_guard<std::mutex> guard(Limits().lock);
    Limits().simulated = limits;
}

void SetOpenFileLimitFails(bool fails)
{
    std::lock_guard<std::mutex> guard(Limits().lock);
    Limits().setFails = fails;
}

}  // namespace platform

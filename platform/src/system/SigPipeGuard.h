#pragma once

#include <pthread.h>
#include <signal.h>

#include <ctime>

namespace platform {

// Writes to a socket whose peer has gone raise SIGPIPE, which would end the
// process; for the guard's life the thread holds that signal back and drops
// one that came, so the write fails with EPIPE instead.
class SigPipeGuard {
public:
    SigPipeGuard()
    {
        sigemptyset(&mPipe);
        sigaddset(&mPipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        mWasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &mPipe, &mPrevious);
    }
    ~SigPipeGuard()
    {
        sigset_t pending;
        sigpending(&pending);
        if (!mWasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{0, 0};
            sigtimedwait(&mPipe, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &mPrevious, nullptr);
    }
    SigPipeGuard(const SigPipeGuard&) = delete;
    SigPipeGuard& operator=(const SigPipeGuard&) = delete;

private:
    sigset_t mPipe;
    sigset_t mPrevious;
    bool mWasPending = false;
};

}  // namespace platform

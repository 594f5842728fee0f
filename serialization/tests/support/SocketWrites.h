#pragma once

// Small socket helpers of the loopback test servers.

#include <signal.h>
#include <sys/socket.h>

#include <string_view>

namespace sl::test {

// Writes all of bytes; false when the peer has gone.
inline bool SendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The calling thread takes no SIGPIPE from a peer that has gone.
inline void QuietPipes()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace sl::test

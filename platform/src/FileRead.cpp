#include "FileRead.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

bool ReadUpTo(int fd, size_t limit, std::string& text)
{
    text.resize(limit);
    size_t done = 0;
    ssize_t n = 0;
    while (done < limit && (n = ::read(fd, text.data() + done, limit - done)) != 0) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    text.resize(done);
    return n >= 0;
}

}  // namespace platform

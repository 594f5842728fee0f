#include "FileRead.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace platform {

bool ReadUpTo(int fd, size_t limit, std::string& text)
{
    // Grown as the file turns out longer: a small file costs little, whatever
    // the limit.
    text.resize(std::min<size_t>(limit, 64 * 1024));
    size_t done = 0;
    ssize_t n = 0;
    while (done < limit) {
        if (done == text.size()) {
            text.resize(std::min(limit, text.size() * 2));
        }
        n = ::read(fd, text.data() + done, text.size() - done);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            break;
        }
        done += n > 0 ? static_cast<size_t>(n) : 0;
    }
    text.resize(done);
    return n >= 0;
}

}  // namespace platform

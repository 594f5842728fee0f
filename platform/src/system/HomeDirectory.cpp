#include "HomeDirectory.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// An entry's text never needs more; a database that claims to is refused.
constexpr size_t kMaxEntryBytes = 1 << 20;

bool IsAbsolute(const char* path)
{
    return path && path[0] == '/';
}

// The user database's home of the process's real user; "" when it has no
// entry for him or names no absolute folder.
std::string UserDatabaseHome()
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry {};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error != ERANGE || buffer.size() >= kMaxEntryBytes) {
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    return found && IsAbsolute(found->pw_dir) ? std::string(found->pw_dir) : std::string();
}

}  // namespace

std::string NSHomeDirectory()
{
    if (const char* home = std::getenv("HOME"); IsAbsolute(home)) {
        return home;
    }
    return UserDatabaseHome();
}

}  // namespace platform

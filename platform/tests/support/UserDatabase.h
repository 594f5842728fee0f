#pragma once

// The user's home as tests set it and as the user database gives it: an
// environment variable set for a scope, the database's entry as getent
// reads it, and a forked child that sees a user database of the test's
// own or runs as a user the database does not know.

#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace platform::test {

// Sets (or with null unsets) the variable until the scope ends.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : mName(name)
    {
        if (const char* old = std::getenv(name)) {
            mOld = old;
        }
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { mOld ? ::setenv(mName, mOld->c_str(), 1) : ::unsetenv(mName); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* mName;
    std::optional<std::string> mOld;
};

// The home folder the user database names for the user, as getent(1)
// reads it; "" when it has no entry.
inline std::string DatabaseHome(uid_t uid)
{
    const std::string command = "getent passwd " + std::to_string(uid);
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return std::string();
    }
    std::string entry;
    char chunk[512];
    while (std::fgets(chunk, sizeof chunk, pipe)) {
        entry += chunk;
    }
    ::pclose(pipe);
    // name:password:uid:gid:gecos:home:shell
    size_t at = 0;
    for (int field = 0; field < 5 && at != std::string::npos; ++field) {
        at = entry.find(':', at);
        at = at == std::string::npos ? at : at + 1;
    }
    return at == std::string::npos ? std::string() : entry.substr(at, entry.find(':', at) - at);
}

// A user id nobody on a test machine has: the database has no entry for it.
constexpr uid_t kUnknownUser = 54321;

// What the child sees: its user database (the text of /etc/passwd, in a
// mount namespace of its own, so nothing else on the machine sees it) and
// the user it runs as.
struct ChildWorld {
    std::optional<std::string> passwd;
    std::optional<uid_t> user;
};

// Runs body in a forked child that lives in that world and returns what
// body returned; nothing when the world cannot be made (it takes root and a
// system that grants mount namespaces).
inline std::optional<std::string> InWorld(const ChildWorld& world, const std::function<std::string()>& body)
{
    char folder[] = "/tmp/hx_userdb_XXXXXX";
    if (!::mkdtemp(folder)) {
        return std::nullopt;
    }
    const std::string passwd = std::string(folder) + "/passwd";
    if (world.passwd) {
        std::ofstream(passwd) << *world.passwd;
    }
    int ends[2];
    if (::pipe(ends) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ends[0]);
        ::close(ends[1]);
        return std::nullopt;
    }
    if (child == 0) {
        ::close(ends[0]);
        if (world.passwd && (::unshare(CLONE_NEWNS) != 0 ||
                             ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                             ::mount(passwd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) != 0)) {
            ::_exit(2);
        }
        if (world.user && (::setresgid(*world.user, *world.user, *world.user) != 0 ||
                           ::setresuid(*world.user, *world.user, *world.user) != 0)) {
            ::_exit(2);
        }
        const std::string said = body();
        const bool written = ::write(ends[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(ends[1]);
    // a child that hangs is ended after a bound and counts as failed
    std::string said;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watch{ends[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&watch, 1, static_cast<int>(left.count())) <= 0) {
            ::kill(child, SIGKILL);
            break;
        }
        char chunk[512];
        const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        said.append(chunk, static_cast<size_t>(n));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::unlink(passwd.c_str());
    ::rmdir(folder);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return said;
}

}  // namespace platform::test

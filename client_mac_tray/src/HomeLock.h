#pragma once

#include <sys/types.h>

#include <string>

// One client per home: its preferences, keychain and settings are the
// user's, and a second client there would share them. The lock is an
// exclusive lock on a file in the user's folder, which holds the PID of the
// process that took it; the system releases it when that process ends, so
// a lock left by a process that died is taken over. Main thread.
class HomeLock {
public:
    enum class Result { Taken, HeldByOther, Failed };

    // The lock file of the current user's folder; "" when the user has no
    // home folder (FilePreferences::DefaultUserDirectory).
    static std::string DefaultPath();

    HomeLock() = default;
    // Releases the lock; the file stays for the next one.
    ~HomeLock();
    HomeLock(const HomeLock&) = delete;
    HomeLock& operator=(const HomeLock&) = delete;

    // Takes the lock at path (making its folder when there is none). When
    // another process holds it, holder is its PID (0 when the file does not
    // say); when the file cannot be used, problem says why.
    Result Take(const std::string& path, pid_t& holder, std::string& problem);

private:
    int mFd = -1;
};

#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace hx {

// The log file: a buffered C stream. The mode letter "e" holds an exclusive
// lock on <name>.lock while the file is open, so that a second process
// configured with the same name logs elsewhere; the system drops the lock
// when its holder ends. One thread at a time (the container serialises).
class LogFile {
public:
    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // C library mode letters plus "e"; an open file is closed first.
    bool Open(const std::string& name, const char* mode);
    bool Write(const void* data, size_t size);
    bool Flush();
    void Close();
    bool IsOpen() const { return mFile != nullptr; }
    bool Error() const { return mFile && std::ferror(mFile) != 0; }
    const std::string& GetName() const { return mName; }

private:
    bool Lock(const std::string& name);
    void Unlock();

    std::FILE* mFile = nullptr;
    int mLockFd = -1;
    std::string mLockName;
    std::string mName;
};

// The name on this platform: unchanged.
std::string ModifyLogFileName(const std::string& name);

// Attempt n of the names tried for a log file: the name itself for 0, else
// "~n" inserted before the extension of the last path component, or
// appended when that component has none (x/app.log -> x/app~1.log,
// x.d/app -> x.d/app~1).
std::string LogFileAttemptName(const std::string& name, int attempt);

// The command line as the log's first line: every word followed by a blank,
// with the credentials of "enableLog" and the values of options that carry
// passwords, keys or secrets replaced by "***".
std::string RedactedCommandLine(int argc, const char* const* argv);

// Makes the folders of a file's path; false when one cannot be made.
bool CreateFoldersOf(const std::string& fileName);

// The log-file name recorded for the process; empty until one is set.
void SetProcessLogFileName(const std::string& name);
std::string GetProcessLogFileName();

}  // namespace hx

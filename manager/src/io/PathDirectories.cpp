// The process-wide well-known directories, the command line and unique names.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "FullLog.h"
#include "io/Path.h"
#include "system/HomeDirectory.h"
#include "threading/ThreadInfo.h"
#include "time/Time.h"

namespace hx::io {

namespace {

// The trace lines of Init are for the log, which is not running yet when it
// is called: they wait for it.
class Trace {
public:
    explicit Trace(int line, int level = LogInfo) : mLevel(level)
    {
        mText << LogPosition{"manager/src/io/unix/Path_unix", line};
    }
    ~Trace() { LogOnceRunning(mLevel, mText.str() + "\n"); }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;
    template <class T>
    Trace& operator<<(const T& value)
    {
        mText << value;
        return *this;
    }

private:
    int mLevel;
    std::ostringstream mText;
};

// The running program's path; empty when the system does not tell.
std::string RunningProgram()
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return std::string(self, length > 0 ? static_cast<size_t>(length) : 0);
}

}  // namespace

void Path::Init(int argc, const char* const* argv)
{
    if (const std::string home = platform::NSHomeDirectory(); !home.empty()) {
        mUserDirectory = home + "/";
    } else {
        Trace(79, LogWarning) << "Could not figure out home directory, using /tmp";
        mUserDirectory = "/tmp/";
    }
    mApplicationStorageDirectory = mDocumentsDirectory = mUserDirectory;
    mDesktopDirectory = mUserDirectory + "Desktop/";
    mTempDirectory = mInternetCacheDirectory = "/tmp/";

    std::string cwd = GetCurrentDirectory().GetPath();
    mCommandLine.clear();
    for (int i = 0; argv && i < argc; ++i) {
        mCommandLine += std::string(argv[i] ? argv[i] : "") + " ";
    }
    Trace(102) << "argc " << std::dec << argc;

    // A bare name was found along PATH, not in the working directory, where
    // another program of that name may lie; the system knows which one runs.
    const bool named = argc >= 1 && argv && argv[0];
    std::string name = !named ? "" : std::strchr(argv[0], '/') ? argv[0] : RunningProgram();
    if (name.empty()) {
        Trace(127) << "Could not figure out program path, setting it to " << StripFinalSeparator(cwd);
        mApplicationDirectory = cwd;
        mProcessPathWithName.clear();
        return;
    }
    if (name.rfind("./", 0) == 0) {
        name.erase(0, 2);
    }
    if (!name.empty() && name[0] == '/') {
        Path program(name, true);
        mApplicationDirectory = program.GetDirectory();
        mProcessPathWithName = program.GetCanonicalPath_wo_Separator();
        return;
    }
    // Directories in a relative program name count: bin/prog lives in cwd/bin/.
    Path program(cwd + name, true);
    mApplicationDirectory = program.GetDirectory();
    Trace(120) << "mApplicationDirectory " << mApplicationDirectory;
    Trace(121) << "callpath " << name;
    Trace(122) << "cwdpath " << program;
    mProcessPathWithName = program.GetPath();
    Trace(124) << "mProcessPathWithName " << mProcessPathWithName;
}

void Path::setLogFileName(std::string name)
{
    mLogFileName = Path(name, true).GetCanonicalPath();
}

std::string Path::GenerateUUID()
{
    static std::atomic<uint64_t> counter{time::time_qs()};
    uint64_t now = time::time_qs();
    uint64_t count = counter.fetch_add(now) + now;

    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t t1 = time::time_qs();
    uint64_t tick = time::GetTickCountComp();
    uint64_t pid = static_cast<uint32_t>(getpid());
    uint64_t tid = threading::GetCurrentThreadNumber();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint64_t t2 = time::time_qs();

    uint64_t a = t1 ^ (count << 32) ^ tick;
    uint64_t b = t2 ^ (count << 31) ^ (pid << 32) ^ tid;
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%08x%04x", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xffff), static_cast<unsigned>(a & 0xffff),
                  static_cast<unsigned>(b >> 48), static_cast<unsigned>((b >> 16) & 0xffffffff),
                  static_cast<unsigned>(b & 0xffff));
    return text;
}

bool Path::GetTemporaryFileName(std::string& name)
{
    // The name is taken by creating the file, so that nobody else can place
    // a file or a link there between our choice and our use.
    for (int attempt = 0; attempt < 8; ++attempt) {
        name = mTempDirectory + GenerateUUID() + ".tmp";
        int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    FullLog(LogError) << HX_LOG_POS << "could not create a temporary file \"" << name << "\": " << std::strerror(errno);
    return false;
}

ErrorID Path::ListRootDirectories(std::deque<std::string>& names)
{
    names.push_back("/");
    return NoError;
}

int EnumRessources(const char*, char*)
{
    return 1;
}

}  // namespace hx::io

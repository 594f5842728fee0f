// The crash report. Everything from SignalHandler on runs on a crashing
// thread, possibly inside a signal handler: only async-signal-safe calls,
// no allocation, no stdio, no locks.
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "unix/BasicService.h"

extern char** environ;

namespace hx::basic_service {

namespace {

constexpr int kMaxFrames = 1024;
constexpr size_t kPathBuffer = 512;
constexpr size_t kSymbolBuffer = 1024;
constexpr const char* kCrashFile = "/Desktop/qvl_crash_info.txt";

// Appends to a fixed buffer without allocating; the text is cut when the
// buffer is full, which Fits reports.
class Line {
public:
    Line& Text(const char* text)
    {
        while (text && *text) {
            Put(*text++);
        }
        return *this;
    }
    Line& Decimal(long value)
    {
        unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
        if (value < 0) {
            Put('-');
        }
        return Unsigned(magnitude, 10);
    }
    Line& Hex(unsigned long value) { return Unsigned(value, 16); }
    bool Fits() const { return !mCut; }
    const char* c_str() const { return mText; }
    void WriteTo(int fd) const
    {
        size_t done = 0;
        while (done < mLength) {
            const ssize_t n = ::write(fd, mText + done, mLength - done);
            // Another signal may arrive while the reader is slow; the line
            // is written all the same.
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

private:
    Line& Unsigned(unsigned long value, unsigned base)
    {
        char digits[24];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[value % base];
            value /= base;
        } while (value != 0);
        while (count > 0) {
            Put(digits[--count]);
        }
        return *this;
    }
    void Put(char c)
    {
        if (mLength + 1 < sizeof mText) {
            mText[mLength++] = c;
            mText[mLength] = '\0';
        } else {
            mCut = true;
        }
    }

    char mText[kPathBuffer + kSymbolBuffer] = {};
    size_t mLength = 0;
    bool mCut = false;
};

// getenv without the C library's locale and lock concerns: a plain walk.
const char* FindEnvironment(const char* name)
{
    const size_t length = std::strlen(name);
    for (char** entry = environ; entry && *entry; ++entry) {
        if (std::strncmp(*entry, name, length) == 0 && (*entry)[length] == '=') {
            return *entry + length + 1;
        }
    }
    return nullptr;
}

// The symboliser writes one line per frame to a descriptor; a pipe brings it
// back so that the return address can follow it on the same line.
bool SymbolOf(void* frame, int pipeRead, int pipeWrite, char* symbol, size_t size)
{
    ::backtrace_symbols_fd(&frame, 1, pipeWrite);
    size_t length = 0;
    char c = 0;
    bool complete = false;
    while (::read(pipeRead, &c, 1) == 1) {
        if (c == '\n') {
            complete = true;
            break;
        }
        if (length + 1 < size) {
            symbol[length++] = c;
        }
    }
    symbol[length] = '\0';
    return complete;
}

void WriteFrames(int fd, void* const* frames, int count)
{
    int pipeFds[2] = {-1, -1};
    if (count <= 0 || ::pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC) != 0) {
        Line().Text("Backtrace could not be restored\n").WriteTo(fd);
        return;
    }
    for (int i = 0; i < count; ++i) {
        char symbol[kSymbolBuffer];
        if (!SymbolOf(frames[i], pipeFds[0], pipeFds[1], symbol, sizeof symbol)) {
            symbol[0] = '\0';
        }
        Line()
            .Text("  ")
            .Text(symbol)
            .Text(" @0x")
            .Hex(reinterpret_cast<uintptr_t>(frames[i]))
            .Text("\n")
            .WriteTo(fd);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

void WriteBackTrace(int fd)
{
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    Line().Text("Readable stack size: ").Decimal(count).Text(" (max=").Decimal(kMaxFrames).Text(")\n").WriteTo(fd);
    Line().Text("Backtrace:\n").WriteTo(fd);
    WriteFrames(fd, frames, count);
    const auto self = static_cast<unsigned long>(::pthread_self());
    Line()
        .Text("Current thread: thread id: 0x")
        .Hex(self)
        .Text(", thread handle: 0x")
        .Hex(self)
        .Text("\n\n")
        .WriteTo(fd);
}

}  // namespace

void InitCrashHandler()
{
    // The first backtrace loads the unwinder, which allocates; a crash
    // report must not be the first.
    void* frame = nullptr;
    ::backtrace(&frame, 1);
}

void PrintBackTrace(std::FILE* stream)
{
    if (!stream) {
        return;
    }
    std::fflush(stream);
    WriteBackTrace(::fileno(stream));
}

void SignalHandler(const char* cause)
{
    Line().Text("Killed by signal ").Text(cause).Text("\n").WriteTo(STDERR_FILENO);
    // An empty or relative home is none: the report would land at the root
    // or wherever the process happens to work.
    const char* home = FindEnvironment("HOME");
    if (home && home[0] == '/') {
        Line path;
        path.Text(home).Text(kCrashFile);
        // Not waiting in the open: a pipe without a reader lying there would
        // hold the crashing process for good instead of letting it end.
        const int fd = path.Fits() ? ::open(path.c_str(),
                                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600)
                                   : -1;
        if (fd >= 0) {
            Line().Text("Crash log, PID: ").Decimal(::getpid()).Text(", CAUSE: ").Text(cause).Text("\n").WriteTo(fd);
            WriteBackTrace(fd);
            ::close(fd);
        } else {
            // Without a file the report still goes somewhere.
            WriteBackTrace(STDERR_FILENO);
        }
    } else {
        Line().Text("Could not find home directory\n").WriteTo(STDOUT_FILENO);
        WriteBackTrace(STDERR_FILENO);
    }
    std::abort();
}

int signal_handler_callback(int signal)
{
    if (signal == SIGSEGV) {
        SignalHandler("SIGSEGV");
    }
    if (signal == SIGBUS) {
        SignalHandler("SIGBUS");
    }
    return signal;
}

}  // namespace hx::basic_service

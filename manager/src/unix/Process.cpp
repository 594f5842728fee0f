#include "unix/Process.h"

#include <ace/Tokenizer_T.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "FullLog.h"
#include "Manager.h"
#include "io/Path.h"

namespace hx::threading {

namespace {

constexpr const char* kUnknownFilename = "UnknownFilename";

std::string ProcFile(int64_t pid, const char* name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The start of a file of the process table; false when it cannot be read.
bool ReadProcFile(int64_t pid, const char* name, std::string& text)
{
    constexpr size_t kMaxRead = 64 * 1024;
    const int fd = ::open(ProcFile(pid, name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    text.assign(kMaxRead, '\0');
    size_t done = 0;
    bool ok = true;
    while (done < kMaxRead) {
        const ssize_t n = ::read(fd, text.data() + done, kMaxRead - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    text.resize(done);
    return ok;
}

void CopyName(char (&field)[ProcessInfo::kNameSize], const std::string& text)
{
    const size_t length = std::min(text.size(), sizeof field - 1);
    for (size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        field[i] = c < 0x80 ? static_cast<char>(c) : '?';
    }
    field[length] = '\0';
}

// The name the program was started as: the last path component of its
// first argument; kernel threads have none and go by their command name.
std::string ProgramName(int64_t pid, const std::string& command)
{
    std::string first;
    ReadProcFile(pid, "cmdline", first);
    first.resize(std::strlen(first.c_str()));
    if (first.empty()) {
        return command;
    }
    const size_t slash = first.find_last_of('/');
    return slash == std::string::npos ? first : first.substr(slash + 1);
}

void AddProcess(std::set<ProcessInfo>& processes, int64_t pid)
{
    ProcessInfo info;
    info.mProcessId = pid;
    std::string command;
    GetProcessCommand(static_cast<int>(pid), command);
    CopyName(info.mFileName, command.empty() ? kUnknownFilename : command);
    CopyName(info.mAppName, ProgramName(pid, command));
    processes.insert(info);
}

// Threads have entries of their own in /proc, hidden from its listing; a
// process is the leader of its thread group.
bool IsProcess(int64_t id)
{
    std::string status;
    if (!ReadProcFile(id, "status", status)) {
        return false;
    }
    const std::string field = "\nTgid:\t";
    const size_t at = status.find(field);
    return at != std::string::npos && std::strtoll(status.c_str() + at + field.size(), nullptr, 10) == id;
}

// A process id from a directory name of /proc; 0 for other entries.
int64_t ProcessIdOf(const char* name)
{
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(name, &end, 10);
    return (errno == 0 && end != name && *end == '\0' && value > 0 && value <= INT_MAX) ? value : 0;
}

std::vector<char*> ArgumentVector(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// In a child before its exec: the program gets standard input, output and
// error only, also of descriptors that other libraries opened without
// close-on-exec.
void KeepOnlyStandardDescriptors()
{
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void StartProgram(const std::string& file, char* const* argv)
{
    KeepOnlyStandardDescriptors();
    ::execv(file.c_str(), argv);
}

int WaitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return status;
}

// The process options split a command line at blanks outside quotes: a word
// that is empty or holds a blank or a quote goes in the quote it does not
// hold. False when it holds both.
bool QuoteWord(const std::string& word, std::string& line)
{
    if (!word.empty() && word.find_first_of(" \"'") == std::string::npos) {
        line += word;
        return true;
    }
    const char quote = word.find('"') == std::string::npos ? '"' : '\'';
    line += quote + word + quote;
    return word.find(quote) == std::string::npos;
}

// The words the process options make of a command line.
size_t CountWords(std::string line)
{
    ACE_Tokenizer parser(line.data());
    parser.delimiter_replace(' ', '\0');
    parser.preserve_designators('"', '"');
    parser.preserve_designators('\'', '\'');
    size_t count = 0;
    while (parser.next()) {
        ++count;
    }
    return count;
}

bool Succeeded(int status)
{
    return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Not waiting: a short-lived middle child starts the program and ends at
// once, so the program belongs to init and leaves no zombie behind. A pipe
// that the program's exec closes tells whether the exec worked.
bool StartDetached(const std::string& file, char* const* argv)
{
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot start " << file << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    const pid_t middle = ::fork();
    if (middle == 0) {
        ::close(status[0]);
        const pid_t program = ::fork();
        if (program == 0) {
            StartProgram(file, argv);
            const int error = errno;
            [[maybe_unused]] ssize_t written = ::write(status[1], &error, sizeof error);
            ::_exit(1);
        }
        ::_exit(program < 0 ? 1 : 0);
    }
    ::close(status[1]);
    int error = 0;
    bool started = middle > 0 && Succeeded(WaitFor(middle));
    if (started) {
        ssize_t n;
        while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        started = n == 0;
    } else {
        error = errno;
    }
    ::close(status[0]);
    if (!started) {
        FullLog(LogError) << HX_LOG_POS << "cannot start " << file << ": " << std::strerror(error) << std::endl;
    }
    return started;
}

// In the child after the hook: the rest of what ACE's spawn would do, the
// standard descriptors, working directory and environment of the options
// and the exec, with a failure's errno written into status for the parent.
// The exit status is the errno, as ACE gives it.
[[noreturn]] void StartFromOptions(ACE_Process_Options& options, int status)
{
    const ACE_HANDLE given[] = {options.get_stdin(), options.get_stdout(), options.get_stderr()};
    int error = 0;
    for (int fd = 0; fd < 3 && error == 0; ++fd) {
        if (given[fd] != ACE_INVALID_HANDLE && ::dup2(given[fd], fd) < 0) {
            error = errno;
        }
    }
    for (const ACE_HANDLE handle : given) {
        if (handle != ACE_INVALID_HANDLE && handle > 2) {
            ::close(handle);
        }
    }
    if (error == 0 && options.working_directory() && ::chdir(options.working_directory()) != 0) {
        error = errno;
    }
    if (error == 0) {
        char* const* environment = options.env_argv();
        if (options.inherit_environment()) {
            for (size_t i = 0; environment[i] && error == 0; ++i) {
                error = ::putenv(environment[i]) != 0 ? errno : 0;
            }
            if (error == 0) {
                ::execvp(options.process_name(), options.command_line_argv());
            }
        } else {
            ::execve(options.process_name(), options.command_line_argv(), environment);
        }
        error = error != 0 ? error : errno;
    }
    [[maybe_unused]] const ssize_t written = ::write(status, &error, sizeof error);
    ::_exit(error);
}

// The program comes from settings: no search along PATH or below the working
// directory, where a planted program of the same name could be found first.
// False, logged, for any other than an absolute path.
bool IsAbsolutePath(const std::string& file)
{
    if (file.empty() || file[0] != '/') {
        FullLog(LogError) << HX_LOG_POS << "refusing to start \"" << file << "\": not an absolute path"
                          << std::endl;
        return false;
    }
    return true;
}

// Waiting for no process waits for any child: the system's answer, ECHILD,
// without asking it.
bool HasNoChild(pid_t pid)
{
    if (pid != ACE_INVALID_PID) {
        return false;
    }
    errno = ECHILD;
    return true;
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ProcessInfo& info)
{
    return os << "process: " << info.mProcessId << ", appName: " << info.mAppName << ", title: \"" << info.mTitle
              << "\", file name: \"" << info.mFileName << "\", has " << info.mTopLevelWindowCount
              << " top level windows.";
}

std::ostream& operator<<(std::ostream& os, const std::set<ProcessInfo>& processes)
{
    for (const ProcessInfo& info : processes) {
        os << "  " << info << std::endl;
    }
    return os;
}

ErrorID GetProcessCommand(int pid, std::string& command)
{
    std::string name;
    if (pid <= 0 || !ReadProcFile(pid, "comm", name) || name.empty()) {
        FullLog(LogError) << "Error getting command for PID " << pid << std::endl;
        return sl_GeneralException;
    }
    command = name.substr(0, name.find('\n'));
    return NoError;
}

bool GetProcessList(std::set<ProcessInfo>& processes, int64_t filter)
{
    if (filter != -1) {
        if (filter > 0 && filter <= INT_MAX && IsProcess(filter)) {
            AddProcess(processes, filter);
        }
        return true;
    }
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), &::closedir);
    if (!proc) {
        FullLog(LogError) << HX_LOG_POS << "cannot list the processes: " << std::strerror(errno) << std::endl;
        return false;
    }
    while (const dirent* entry = ::readdir(proc.get())) {
        if (const int64_t pid = ProcessIdOf(entry->d_name)) {
            AddProcess(processes, pid);
        }
    }
    return true;
}

bool GetModuleList(std::list<ModuleInfo>&, int64_t)
{
    return false;
}

bool ExecuteProcess(const std::string& file, bool wait, const std::vector<std::string>& arguments)
{
    if (!IsAbsolutePath(file)) {
        return false;
    }
    std::vector<char*> argv = ArgumentVector(arguments);
    if (!wait) {
        return StartDetached(file, argv.data());
    }
    const pid_t child = ::fork();
    if (child == 0) {
        StartProgram(file, argv.data());
        ::_exit(1);
    }
    if (child < 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot start " << file << ": " << std::strerror(errno) << std::endl;
        return false;
    }
    if (!Succeeded(WaitFor(child))) {
        FullLog(LogError) << HX_LOG_POS << "Kid process returned an error" << std::endl;
        return false;
    }
    return true;
}

int ProcessOptions::Configure(const char* program, const char* arguments, int, unsigned, unsigned, const char*)
{
    if (program) {
        mProgram = program;
    } else if (!io::Path::mProcessPathWithName.empty()) {
        mProgram = io::Path::mProcessPathWithName;
    } else {
        // Before the library started, the system knows the program.
        char self[PATH_MAX] = {};
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        mProgram.assign(self, n > 0 ? static_cast<size_t>(n) : 0);
    }
    if (!IsAbsolutePath(mProgram)) {
        return -1;
    }
    bool quoted = true;
    if (arguments) {
        mArguments = arguments;
    } else {
        mArguments.clear();
        char** argv = GetArgv();
        for (int i = 1; argv && i < GetArgc(); ++i) {
            mArguments += i > 1 ? " " : "";
            quoted = QuoteWord(argv[i] ? argv[i] : "", mArguments) && quoted;
        }
    }
    std::string line;
    quoted = QuoteWord(mProgram, line) && quoted;
    line += " " + mArguments;
    // A command line that the options would cut short is not started in part.
    const size_t words = CountWords(line);
    if (!quoted || line.size() >= command_line_buf_len_ || words >= max_command_line_args_) {
        FullLog(LogError) << HX_LOG_POS << "command line of " << line.size() << " characters in " << words
                          << " words cannot be started as given" << std::endl;
        return -1;
    }
    // The options keep the program they first started; set anew, options
    // configured again start the program now given.
    process_name(mProgram.c_str());
    return command_line("%s", line.c_str());
}

pid_t Process::wait(ACE_exitcode* status, int options)
{
    return HasNoChild(getpid()) ? -1 : ACE_Process::wait(status, options);
}

pid_t Process::wait(const ACE_Time_Value& timeout, ACE_exitcode* status)
{
    return HasNoChild(getpid()) ? -1 : ACE_Process::wait(timeout, status);
}

int64_t Process::ExecuteProcess(ProcessOptions& options)
{
    // Options that only fork are left to ACE.
    if (options.creation_flags() & ACE_Process_Options::NO_EXEC) {
        return static_cast<int64_t>(spawn(options));
    }
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
        FullLog(LogError) << HX_LOG_POS << "cannot start " << options.GetProgram() << ": " << std::strerror(errno)
                          << std::endl;
        return -1;
    }
    // Made here, so that the child only runs the program.
    options.process_name();
    mStarting = &options;
    mExecStatus = status[1];
    const pid_t pid = spawn(options);
    const int spawnError = errno;
    mStarting = nullptr;
    mExecStatus = -1;
    ::close(status[1]);
    int error = spawnError;
    ssize_t n = -1;
    if (pid != ACE_INVALID_PID) {
        // End of file: the exec closed the pipe.
        while ((n = ::read(status[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
    }
    ::close(status[0]);
    if (n == 0) {
        return static_cast<int64_t>(pid);
    }
    if (pid != ACE_INVALID_PID) {
        WaitFor(pid);
        child_id_ = ACE_INVALID_PID;
    }
    FullLog(LogError) << HX_LOG_POS << "cannot start " << options.GetProgram() << ": " << std::strerror(error)
                      << std::endl;
    return -1;
}

void Process::child(pid_t)
{
    KeepOnlyStandardDescriptors();
    if (mStarting) {
        StartFromOptions(*mStarting, mExecStatus);
    }
}

ErrorID Process::ExecuteAsService(ProcessOptions&)
{
    FullLog(LogError) << HX_LOG_POS << "Not supported" << std::endl;
    return hx_NotSupportedFeature;
}

}  // namespace hx::threading

#include "log/LogFile.h"

#include <algorithm>
#include <mutex>

#include "io/Path.h"

namespace hx {

namespace {

constexpr const char* kRedacted = "***";

// Serialises the process-wide record: containers of any thread set it.
std::mutex& ProcessLogFileLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

// The whole line is searched, since a secret with a blank in it may span
// words; stretches are marked first and written after, so that overlapping
// secrets leave no piece of either in the clear.
std::string RedactedText(const std::string& line, const std::vector<std::string>& secrets)
{
    std::vector<bool> hidden(line.size(), false);
    for (const std::string& secret : secrets) {
        for (size_t at = secret.empty() ? line.npos : line.find(secret); at != line.npos;
             at = line.find(secret, at + 1)) {
            std::fill_n(hidden.begin() + static_cast<std::ptrdiff_t>(at), secret.size(), true);
        }
    }
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (!hidden[i]) {
            out += line[i];
        } else if (i == 0 || !hidden[i - 1]) {
            out += kRedacted;
        }
    }
    return out;
}

std::string ModifyLogFileName(const std::string& name)
{
    return name;
}

std::string LogFileAttemptName(const std::string& name, int attempt)
{
    if (attempt == 0) {
        return name;
    }
    const std::string suffix = "~" + std::to_string(attempt);
    const size_t mark = name.find_last_of("./\\");
    if (mark == std::string::npos || name[mark] != '.') {
        return name + suffix;
    }
    return name.substr(0, mark) + suffix + name.substr(mark);
}

std::string RedactedCommandLine(int argc, const char* const* argv, const std::vector<std::string>& secrets)
{
    std::string line;
    for (int i = 0; argv && i < argc; ++i) {
        line.append(argv[i] ? argv[i] : "").append(" ");
    }
    return RedactedText(line, secrets);
}

void SetProcessLogFileName(const std::string& name)
{
    std::lock_guard<std::mutex> guard(ProcessLogFileLock());
    if (name.empty()) {
        io::Path::mLogFileName.clear();
    } else {
        io::Path::setLogFileName(name);
    }
}

std::string GetProcessLogFileName()
{
    std::lock_guard<std::mutex> guard(ProcessLogFileLock());
    return io::Path::mLogFileName;
}

}  // namespace hx

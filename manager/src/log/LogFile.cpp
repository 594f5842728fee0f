#include "log/LogFile.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>
#include <string_view>
#include <vector>

#include "io/Path.h"

namespace hx {

namespace {

constexpr const char* kRedacted = "***";

// Option names whose values are secrets. The words are matched without
// regard to case anywhere in the option name.
constexpr std::array<std::string_view, 5> kSecretWords = {"pass", "pwd", "secret", "credential", "cryptokey"};

// Values of "enableLog" from this position on are the credentials.
constexpr size_t kFirstEnableLogCredential = 4;

bool IsOptionWord(std::string_view word)
{
    return word.size() > 1 && word[0] == '-';
}

std::string_view OptionName(std::string_view word)
{
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    return word.substr(0, word.find('='));
}

bool IsSecretOption(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                       [&](std::string_view secret) { return lower.find(secret) != std::string::npos; });
}

// Serialises the process-wide record: containers of any thread set it.
std::mutex& ProcessLogFileLock()
{
    static std::mutex lock;
    return lock;
}

}  // namespace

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

std::string RedactedCommandLine(int argc, const char* const* argv)
{
    std::string line;
    std::string_view option;  // the option the current values belong to
    size_t valueIndex = 0;
    for (int i = 0; argv && i < argc; ++i) {
        std::string_view word = argv[i] ? argv[i] : "";
        if (i > 0 && IsOptionWord(word)) {
            option = OptionName(word);
            valueIndex = 0;
            const size_t equals = word.find('=');
            if (equals != std::string_view::npos && IsSecretOption(option)) {
                line.append(word.substr(0, equals + 1)).append(kRedacted).append(" ");
                continue;
            }
            line.append(word).append(" ");
            continue;
        }
        const bool secret = i > 0 && !option.empty() &&
                            (IsSecretOption(option) ||
                             (option == "enableLog" && valueIndex >= kFirstEnableLogCredential));
        ++valueIndex;
        line.append(secret ? std::string_view(kRedacted) : word).append(" ");
    }
    return line;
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

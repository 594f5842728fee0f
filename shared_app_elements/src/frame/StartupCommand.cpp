#include "StartupCommand.h"

#include <sys/stat.h>
#include <unistd.h>

#include "FullLog.h"
#include "log/LogManipulators.h"

namespace {

// How much of the program's path a refusal's log line shows.
constexpr size_t kLoggedWordLength = 256;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// word with every "%ID%" replaced by id, left to right.
std::string ReplacePlaceholders(const std::string& word, const std::string& id, bool& replaced)
{
    const std::string placeholder = StartupCommand::kPlaceholder;
    std::string result;
    size_t from = 0;
    for (size_t at = word.find(placeholder); at != std::string::npos; at = word.find(placeholder, from)) {
        result.append(word, from, at - from);
        result += id;
        from = at + placeholder.size();
        replaced = true;
    }
    result.append(word, from, std::string::npos);
    return result;
}

const char* RefusalText(StartupCommand::Refusal refusal)
{
    switch (refusal) {
    case StartupCommand::Refusal_Empty: return "holds no program";
    case StartupCommand::Refusal_NotAbsolute: return "does not start with an absolute path";
    case StartupCommand::Refusal_BadAccessId: return "needs an access id of eight digits";
    case StartupCommand::Refusal_NotExecutableFile: return "names no executable file";
    case StartupCommand::Refusal_None: break;
    }
    return "";
}

}  // namespace

bool StartupCommand::IsValidAccessId(const std::string& id)
{
    if (id.size() != kAccessIdLength) {
        return false;
    }
    for (char c : id) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

StartupCommand::Refusal StartupCommand::Expand(const std::string& text, const std::string& accessId,
                                               std::vector<std::string>& words)
{
    words.clear();
    std::vector<std::string> result;
    bool replaced = false;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && IsBlank(text[at])) {
            ++at;
        }
        const size_t start = at;
        while (at < text.size() && !IsBlank(text[at])) {
            ++at;
        }
        if (at > start) {
            result.push_back(ReplacePlaceholders(text.substr(start, at - start), accessId, replaced));
        }
    }
    if (result.empty()) {
        return Refusal_Empty;
    }
    if (replaced && !IsValidAccessId(accessId)) {
        return Refusal_BadAccessId;
    }
    // Checked after the replacement: an id of digits cannot make a path absolute.
    if (result.front().front() != '/') {
        return Refusal_NotAbsolute;
    }
    words = std::move(result);
    return Refusal_None;
}

bool StartupCommand::IsExecutableFile(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool StartupCommand::Run(const std::string& text, const std::string& accessId, const Launcher& launch)
{
    std::vector<std::string> words;
    Refusal refusal = Expand(text, accessId, words);
    if (refusal == Refusal_None && !IsExecutableFile(words.front())) {
        refusal = Refusal_NotExecutableFile;
    }
    if (refusal != Refusal_None) {
        // The first word only: the arguments may carry what the user keeps private.
        size_t start = 0;
        while (start < text.size() && IsBlank(text[start])) {
            ++start;
        }
        size_t end = start;
        while (end < text.size() && !IsBlank(text[end])) {
            ++end;
        }
        hx::FullLog(hx::LogError) << HX_LOG_POS << "StartupCommand \""
                                  << hx::EscapeLogText(text.substr(start, end - start), kLoggedWordLength) << "\" "
                                  << RefusalText(refusal) << ", not started";
        return false;
    }
    return launch && launch(words.front(), words);
}

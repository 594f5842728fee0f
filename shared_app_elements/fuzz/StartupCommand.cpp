// The "StartupCommand" setting is the user's text, its access id the
// server's. Reading them must end on every input, start nothing but an
// absolute path, and put into the words no id but one of eight digits.
// Input: one byte n, then n bytes of access id (as many as there are), then
// the command text. The process start is replaced by a recorder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FullLog.h"
#include "frame/StartupCommand.h"

namespace {

void QuietStartupCommand(int, const std::string&) {}

// Whether the words can hold no id but an eight-digit one.
bool HoldsOnlyThatId(const std::string& text, const std::string& id, const std::vector<std::string>& words)
{
    const bool used = text.find(StartupCommand::kPlaceholder) != std::string::npos;
    if (used && !StartupCommand::IsValidAccessId(id)) {
        return false;
    }
    size_t length = 0;
    for (const std::string& word : words) {
        length += word.size();
    }
    // Every word is a piece of the text, grown only by replacements.
    return used || length <= text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink(&QuietStartupCommand), true);
    (void)quiet;
    if (size < 1) {
        return 0;
    }
    const size_t idLength = data[0] < size - 1 ? data[0] : size - 1;
    const std::string id(reinterpret_cast<const char*>(data + 1), idLength);
    const std::string text(reinterpret_cast<const char*>(data + 1 + idLength), size - 1 - idLength);

    std::vector<std::string> words;
    const StartupCommand::Refusal refusal = StartupCommand::Expand(text, id, words);
    if (refusal == StartupCommand::Refusal_None) {
        if (words.empty() || words.front().empty() || words.front().front() != '/' ||
            !HoldsOnlyThatId(text, id, words)) {
            __builtin_trap();
        }
        for (const std::string& word : words) {
            if (word.empty() || word.find_first_of(" \t") != std::string::npos ||
                (word.find(StartupCommand::kPlaceholder) != std::string::npos &&
                 !StartupCommand::IsValidAccessId(id))) {
                __builtin_trap();
            }
        }
    } else if (!words.empty()) {
        __builtin_trap();
    }

    int starts = 0;
    StartupCommand::Run(text, id, [&](const std::string& file, const std::vector<std::string>& arguments) {
        ++starts;
        if (file.empty() || file.front() != '/' || arguments.empty() || arguments.front() != file ||
            !StartupCommand::IsExecutableFile(file)) {
            __builtin_trap();
        }
        if (text.find(StartupCommand::kPlaceholder) != std::string::npos && !StartupCommand::IsValidAccessId(id)) {
            __builtin_trap();
        }
        return true;
    });
    if (starts > 1 || (starts == 1 && refusal != StartupCommand::Refusal_None)) {
        __builtin_trap();
    }
    return 0;
}

// The command line a person types: each word is an option of the front or
// the frame, a value, or a refusal with its reason; a session id taken is
// digits only, and a hint names a known option.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ClientMain.h"
#include "front/SessionIdInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // the words of argv, split at NUL bytes
    std::vector<std::string> words = {"client"};
    std::string word;
    for (size_t i = 0; i < size && words.size() < 64; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(data[i]);
        }
    }
    words.push_back(word);
    std::vector<char*> argv;
    for (std::string& each : words) {
        argv.push_back(each.data());
    }
    FrontOptions options;
    std::string error;
    const bool taken = FrontOptions::Take(static_cast<int>(argv.size()), argv.data(), options, error);
    if (taken == !error.empty()) {
        __builtin_trap();
    }
    if (taken && (options.rest.empty() || options.rest.back() != nullptr || options.rest.size() > argv.size() + 1)) {
        __builtin_trap();
    }
    if (taken && options.join.find_first_not_of("0123456789") != std::string::npos) {
        __builtin_trap();
    }
    // help and the build are what a word asked for: --help, --version or
    // the frame's letters H and V
    auto asked = [&words](const char* longName, char letter) {
        for (size_t i = 1; i < words.size(); ++i) {
            const std::string& w = words[i];
            const bool letters = w.size() > 1 && w[0] == '-' && w[1] != '-';
            if (w == longName || w == std::string("--") + letter || (letters && w.find(letter) != std::string::npos)) {
                return true;
            }
        }
        return false;
    };
    if (taken && ((options.help && !asked("--help", 'H')) || (options.version && !asked("--version", 'V')))) {
        __builtin_trap();
    }
    // the session id reader agrees with itself on what it keeps
    std::string id;
    std::string reason;
    const bool read = SessionIdInput::Read(word, id, reason);
    if (!read && reason.empty()) {
        __builtin_trap();
    }
    if (read && (id.empty() || id.find_first_not_of("0123456789") != std::string::npos)) {
        __builtin_trap();
    }
    return 0;
}

#pragma once

#include <functional>
#include <string>
#include <vector>

// The program the user's "StartupCommand" setting names, started when a
// session is entered: no shell sees the text. The text is split into words
// at blanks; the first word is the program's absolute path and the program's
// own name, the rest its arguments. "%ID%" in a word becomes the session's
// access id, which must then be exactly eight decimal digits.
// No state; any thread.
class StartupCommand {
public:
    enum Refusal {
        Refusal_None = 0,
        Refusal_Empty,             // no word at all
        Refusal_NotAbsolute,       // the first word is not an absolute path
        Refusal_BadAccessId,       // "%ID%" is used and the id is not eight digits
        Refusal_NotExecutableFile  // no executable regular file at the path
    };

    static constexpr const char* kPlaceholder = "%ID%";
    static constexpr size_t kAccessIdLength = 8;

    // Starts a program: its absolute path and its argument vector.
    using Launcher = std::function<bool(const std::string& file, const std::vector<std::string>& arguments)>;

    // The words of text with "%ID%" replaced (inserted text is not searched
    // again); words is left empty unless the result is Refusal_None. Reads
    // no file.
    static Refusal Expand(const std::string& text, const std::string& accessId, std::vector<std::string>& words);
    // Whether id is exactly eight decimal digits.
    static bool IsValidAccessId(const std::string& id);
    // Expand, then the program file's check, then launch; a refusal writes
    // one log line naming the first word only. True when launch was called
    // and reported the start.
    static bool Run(const std::string& text, const std::string& accessId, const Launcher& launch);
    // Whether path names an executable regular file, links followed.
    static bool IsExecutableFile(const std::string& path);
};

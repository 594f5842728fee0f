#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// One line of the headless front's input (docs/client-front.md): an action
// by its name, text typed into a field, the answer to the open alert, or a
// wait for a printed line.
struct FrontCommand {
    enum class Kind { Nothing, Action, Type, Answer, Wait };

    static constexpr size_t kMaxLineBytes = 4096;
    static constexpr uint32_t kMaxWaitMs = 600000;

    Kind kind = Kind::Nothing;
    std::string name;  // the action or the field
    std::string text;  // the typed text or the awaited line's part
    uint32_t ms = 0;   // the wait's bound

    // Reads one line without its line end; false with the reason in error
    // for a line that is none of the commands (out is then Nothing).
    static bool Parse(std::string_view line, FrontCommand& out, std::string& error);
};

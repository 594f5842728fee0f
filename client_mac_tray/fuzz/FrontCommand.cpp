// The headless front reads its commands from standard input or a script:
// each line is a command or a refusal, never more than the line holds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "front/FrontCommand.h"
#include "front/HeadlessFront.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    FrontCommand command;
    std::string error;
    const bool read = FrontCommand::Parse(line, command, error);
    if (read == !error.empty() || (!read && command.kind != FrontCommand::Kind::Nothing)) {
        __builtin_trap();
    }
    if (command.name.size() > size || command.text.size() > size ||
        (command.kind == FrontCommand::Kind::Wait && (command.ms == 0 || command.ms > FrontCommand::kMaxWaitMs))) {
        __builtin_trap();
    }
    // what the front prints of outside text holds no control character
    for (const char c : HeadlessFront::Escape(line)) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            __builtin_trap();
        }
    }
    return 0;
}

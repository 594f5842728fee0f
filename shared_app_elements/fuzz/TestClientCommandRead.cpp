// Lines arrive at the test client's command reader: a line is read as one
// known command with its number of arguments or refused with a reason,
// and escaped texts are single printable lines.
#include <cstddef>
#include <cstdint>
#include <string>

#include "support/TestClientProtocol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    shared_test::TestClientCommand command;
    std::string error;
    const bool read = shared_test::ParseTestClientCommand(line, command, error);
    if (read == !error.empty()) {
        __builtin_trap();
    }
    if (read) {
        bool known = false;
        for (const shared_test::TestClientCommandForm& form : shared_test::TestClientCommandForms()) {
            known = known || (command.name == form.name && command.arguments.size() == form.arguments);
        }
        if (!known) {
            __builtin_trap();
        }
    }
    for (const char c : shared_test::EscapeEventText(line)) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
            __builtin_trap();
        }
    }
    return 0;
}

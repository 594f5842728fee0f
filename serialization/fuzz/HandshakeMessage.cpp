// Handshake messages arrive from the peer once decrypted. Reading one must
// end on every input, refuse all but verb and field lines, and give only
// values that cannot break out of a quoted property value.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FullLog.h"
#include "presentation/HandshakeRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (hx::SetLogSink([](int, const std::string&) {}), true);
    (void)quiet;
    sl::HandshakeMessage message;
    if (sl::HandshakeRecords::Parse(data, size, message) != hx::NoError) {
        if (!message.verb.empty() || !message.fields.empty()) {
            __builtin_trap();
        }
        return 0;
    }
    if (message.verb.empty() || message.fields.size() > sl::HandshakeRecords::kMaxFields) {
        __builtin_trap();
    }
    for (const auto& [name, value] : message.fields) {
        if (name.empty() || value.find('"') != std::string::npos || value.find('\\') != std::string::npos) {
            __builtin_trap();
        }
    }
    // What was read formats back to the same bytes.
    const std::string text = sl::HandshakeRecords::Format(message);
    if (text != std::string(reinterpret_cast<const char*>(data), size)) {
        __builtin_trap();
    }
    return 0;
}

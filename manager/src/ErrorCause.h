#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hx {

// Why an attempt failed, in words the user can read ("127.0.0.1:40999
// refused the connection"): noted where the failure is found, beside its log
// line, and shown under the error's own message. An attempt (a connection's
// detection, opening a channel) clears it as it starts; the first cause noted
// since then holds, as the later failures of an attempt usually follow from
// it. No secret goes into a cause. Any thread; one lock guards the text.
class ErrorCause {
public:
    static constexpr size_t kMaxBytes = 200;

    // Keeps text unless a cause is noted already: control characters become
    // blanks and the text is cut at kMaxBytes.
    static void Note(std::string_view text);
    // Forgets the cause: a new attempt starts.
    static void Clear();
    // The cause noted since the last Clear ("" for none), and forgets it.
    static std::string Take();
    // The same without forgetting it.
    static std::string Peek();

    // What a failed connect to address:port says, from its errno value:
    // "127.0.0.1:40999 refused the connection".
    static std::string ConnectFailure(std::string_view address, long port, int error);
};

}  // namespace hx

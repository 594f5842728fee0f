#pragma once

#include <string>
#include <string_view>

// A session id as people type or paste it: the digits count, the blanks
// and dashes that group them ("1122 8816", "1122-8816") do not.
struct SessionIdInput {
    // The id without its blanks and dashes; false with the reason, in the
    // user's words, for an id that is empty or holds any other character.
    static bool Read(std::string_view typed, std::string& id, std::string& reason);
};

#include "SessionIdInput.h"

#include <utility>

bool SessionIdInput::Read(std::string_view typed, std::string& id, std::string& reason)
{
    std::string digits;
    for (const char c : typed) {
        if (c == ' ' || c == '\t' || c == '-') {
            continue;
        }
        if (c < '0' || c > '9') {
            reason = "A session ID has only digits (blanks and dashes between them are ignored).";
            return false;
        }
        digits += c;
    }
    if (digits.empty()) {
        reason = "Type the session ID first.";
        return false;
    }
    id = std::move(digits);
    return true;
}

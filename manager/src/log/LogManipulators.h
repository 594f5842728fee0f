#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace hx {

// Raises the calling thread's log indentation for the life of the guard.
class LogIdent {
public:
    LogIdent();
    ~LogIdent();
    LogIdent(const LogIdent&) = delete;
    LogIdent& operator=(const LogIdent&) = delete;
};

// Inserts prefix at the start of text and after every run of line breaks
// (newline or bell) that more text follows; an empty text stays empty.
std::string addPrefix(const std::string& text, const std::string& prefix);
// addPrefix with the calling thread's indentation.
std::string addCurrentTabs(const std::string& text);

// A text from outside (a peer, a file) as one log line: backslash and every
// control byte written as \\, \n, \r, \t or \xNN, and cut to at most
// maxLength bytes of escaped text, ending with "..." when cut.
std::string EscapeLogText(std::string_view text, size_t maxLength);

// Stream manipulators for log statements.
// A line with the last system error (errno), one step indented.
std::ostream& lastError(std::ostream& os);
std::ostream& lastSockError(std::ostream& os);
// The log properties as "name"="value" pairs separated by ",", then ":".
std::ostream& properties(std::ostream& os);
std::ostream& numberProzessors(std::ostream& os);
std::ostream& currentModules(std::ostream& os);
// The process start in local time, as 11_Jul_26_10_50_06.
std::ostream& sessionStartTime(std::ostream& os);
// The module version: 0.0.0.2438 (macOsX).
std::ostream& moduleVersion(std::ostream& os);
// The log duration and the counts per level, framed by lines of "=".
std::ostream& summarizeLogging(std::ostream& os);

// value in groups of three digits separated by "." in a field of 12
// characters; the groups after the first are zero-padded to three digits.
std::ostream& dumpFormatedInt(std::ostream& os, uint32_t value);

// "name (Line n)" from a compiler's full function signature: the name is
// the word before the first '('. An anonymous namespace reads "{anonymous}"
// whichever compiler wrote the signature.
std::string MakeMSVCLikeFuncAndLine(const std::string& prettyFunction, int line);

}  // namespace hx

#pragma once

#include <string>

namespace hx {

// The name on this platform: unchanged.
std::string ModifyLogFileName(const std::string& name);

// Attempt n of the names tried for a log file: the name itself for 0, else
// "~n" inserted before the extension of the last path component, or
// appended when that component has none (x/app.log -> x/app~1.log,
// x.d/app -> x.d/app~1).
std::string LogFileAttemptName(const std::string& name, int attempt);

// The command line as the log's first line: every word followed by a blank,
// with the credentials of "enableLog" and the values of options that carry
// passwords, keys or secrets replaced by "***".
std::string RedactedCommandLine(int argc, const char* const* argv);

// The log-file name recorded among the process-wide paths.
void SetProcessLogFileName(const std::string& name);
std::string GetProcessLogFileName();

}  // namespace hx

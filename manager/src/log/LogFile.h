#pragma once

#include <string>
#include <vector>

namespace hx {

// The name on this platform: unchanged.
std::string ModifyLogFileName(const std::string& name);

// Attempt n of the names tried for a log file: the name itself for 0, else
// "~n" inserted before the extension of the last path component, or
// appended when that component has none (x/app.log -> x/app~1.log,
// x.d/app -> x.d/app~1).
std::string LogFileAttemptName(const std::string& name, int attempt);

// The command line as the log's first line: every word followed by a blank,
// with each stretch that one of the secrets covers written as "***". The
// secrets are what the option parser read into slots declared secret, so
// they are hidden however the words carried them.
std::string RedactedCommandLine(int argc, const char* const* argv, const std::vector<std::string>& secrets);
// The text with each stretch that one of the secrets covers written as "***".
std::string RedactedText(const std::string& text, const std::vector<std::string>& secrets);

// The log-file name recorded among the process-wide paths.
void SetProcessLogFileName(const std::string& name);
std::string GetProcessLogFileName();

}  // namespace hx

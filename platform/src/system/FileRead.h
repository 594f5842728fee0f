#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace platform {

// Reads an open file from its position into text, until its end or until
// limit bytes are read; false with errno set when a read fails (text then
// holds what was read). The descriptor stays open.
bool ReadUpTo(int fd, size_t limit, std::string& text);

// What reading a file of secrets came to.
enum class PrivateFile {
    Read,     // text holds the whole file
    Missing,  // there is no such file
    Refused,  // not a private regular file, larger than the limit, or unreadable
};

// The file's text when it is a regular file of the user's own that nobody
// else may read or write, opened without following a link.
PrivateFile ReadPrivateFile(const std::string& path, size_t limit, std::string& text);

// Replaces the file whole: written beside it and renamed into place, so a
// reader sees the old text or the new one. A file that exists keeps its
// mode; a new one gets newMode. An empty path is refused.
bool WriteWhole(const std::string& path, const std::string& data, mode_t newMode, std::string& error);

}  // namespace platform

#pragma once

#include <cstddef>
#include <string>

namespace platform {

// Reads an open file from its position into text, until its end or until
// limit bytes are read; false with errno set when a read fails (text then
// holds what was read). The descriptor stays open.
bool ReadUpTo(int fd, size_t limit, std::string& text);

}  // namespace platform

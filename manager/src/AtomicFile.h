#pragma once

#include <string>
#include <string_view>

namespace hx {

// Replaces the file at path by data: written to a new file beside it and
// renamed over it, so a reader sees the old or the new content, never a
// truncated one. An existing file's permissions are kept. On failure the old
// file is untouched and error holds the reason.
bool WriteFileAtomically(const std::string& path, std::string_view data, std::string& error);

}  // namespace hx

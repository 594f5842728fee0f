#pragma once

#include <string>
#include <vector>

#include "ErrorID.h"

namespace hx::io {

// What a path names, acted on as an entry of an open directory: dirFd and a
// name in it, so that nothing above the entry is looked up again by a text,
// and no link is followed where the entry itself is acted on. AT_FDCWD with
// a whole path text works too (Path's own operations are these). Failures
// are error codes or, where a system call failed, its error number.
// The callers serialise these on one thread.

// The entries of the directory name ("." for dirFd itself), "." and ".."
// left out; a link there is not entered.
ErrorID ListEntriesAt(int dirFd, const std::string& name, std::vector<std::string>& names);
// Removes a file or link as itself, or a directory with everything below
// it; count (when given) grows by the number of removed entries.
ErrorID RemoveAt(int dirFd, const std::string& name, int* count = nullptr, int depth = 0);
// Copies the file srcName of srcDir, not following a link there, to name
// through a temporary file beside it that takes the name only when the copy
// is complete.
ErrorID CopyFileAt(int srcDir, const std::string& srcName, int dirFd, const std::string& name, bool overwrite);
// Renames from into to; without overwrite an existing entry is kept.
ErrorID MoveAt(int fromDir, const std::string& from, int toDir, const std::string& to, bool overwrite);
// Moves the entry into the user's trash under a free name.
ErrorID MoveToTrashAt(int dirFd, const std::string& name);

}  // namespace hx::io
